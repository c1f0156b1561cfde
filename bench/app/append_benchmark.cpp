// Filling an edit box the way a check run does: one append per line, then a
// read of the whole box. Beside it, the same lines handed to the widget one
// at a time (what the window would do without gathering appends).

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <QApplication>
#include <QPlainTextEdit>
#include <QTextCursor>

#include "app/main_window.h"
#include "app/window_text.h"

namespace quorvel {
namespace {

std::vector<Text> Lines(int count) {
  std::vector<Text> lines;
  lines.reserve(count);
  for (int i = 0; i < count; ++i) lines.push_back("name" + std::to_string(i) + ".com\r\n");
  return lines;
}

// A new window, shown and painted once, outside the timed part.
std::unique_ptr<MainWindow> ShownWindow() {
  auto window = std::make_unique<MainWindow>();
  window->show();
  QCoreApplication::processEvents();
  return window;
}

void BM_WindowAppendThenRead(benchmark::State& state) {
  const std::vector<Text> lines = Lines(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    auto window = ShownWindow();
    state.ResumeTiming();
    for (const Text& line : lines) window->AppendText("编辑框2", line);
    benchmark::DoNotOptimize(window->ReadText("编辑框2"));
    QCoreApplication::processEvents();  // the repaint that follows
    state.PauseTiming();
    window.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WindowAppendThenRead)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_WidgetAppendOneByOne(benchmark::State& state) {
  const std::vector<Text> lines = Lines(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    auto window = ShownWindow();
    auto* edit = window->findChild<QPlainTextEdit*>(QString::fromUtf8("编辑框2"));
    state.ResumeTiming();
    for (const Text& line : lines) {
      QTextCursor cursor(edit->document());
      cursor.movePosition(QTextCursor::End);
      cursor.insertText(WidgetText(line));
      edit->setTextCursor(cursor);
      edit->ensureCursorVisible();
    }
    benchmark::DoNotOptimize(GbkFromWidget(edit->toPlainText()));
    QCoreApplication::processEvents();
    state.PauseTiming();
    window.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WidgetAppendOneByOne)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  quorvel::ApplyLook();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
