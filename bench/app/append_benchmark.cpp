// Filling an edit box the way a check run does: one append per line, then a
// read of the whole box. Beside it, the same lines handed to the widget one
// at a time (what the window would do without gathering appends).
// Pasting a generated pool into 编辑框1 (Ctrl+A, Ctrl+V and the repaint) and
// one frame of a box scrolled to a random place, each beside a plain
// QPlainTextEdit of the same size doing the same.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextCursor>

#include <random>

#include "app/main_window.h"
#include "app/window_text.h"
#include "bench/check/bench_util.h"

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

// The box the run and the user meet, or a bare QPlainTextEdit of its size.
struct Target {
  std::unique_ptr<MainWindow> window;
  std::unique_ptr<QPlainTextEdit> plain;
  QPlainTextEdit* edit = nullptr;
};

Target MakeTarget(bool ours) {
  Target target;
  if (ours) {
    target.window = ShownWindow();
    target.edit = target.window->findChild<QPlainTextEdit*>(QString::fromUtf8("编辑框1"));
  } else {
    target.plain = std::make_unique<QPlainTextEdit>();
    target.plain->resize(216, 96);
    target.plain->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    target.plain->show();
    QCoreApplication::processEvents();
    target.edit = target.plain.get();
  }
  target.edit->setFocus();
  return target;
}

void Paste(benchmark::State& state, bool ours) {
  const QString pool = WidgetText(bench::GeneratePool(static_cast<int>(state.range(0))));
  QApplication::clipboard()->setText(pool);
  for (auto _ : state) {
    state.PauseTiming();
    Target target = MakeTarget(ours);
    state.ResumeTiming();
    QTest::keyClick(target.edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(target.edit, Qt::Key_V, Qt::ControlModifier);
    QCoreApplication::processEvents();  // the repaint that follows
    state.PauseTiming();
    target = {};
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
void BM_PastePoolIntoTheBox(benchmark::State& state) { Paste(state, true); }
void BM_PastePoolIntoPlainWidget(benchmark::State& state) { Paste(state, false); }
BENCHMARK(BM_PastePoolIntoTheBox)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PastePoolIntoPlainWidget)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(1);

// One frame after a jump of the scroll bar to a random place.
void ScrollFrame(benchmark::State& state, bool ours) {
  Target target = MakeTarget(ours);
  const Text pool = bench::GeneratePool(static_cast<int>(state.range(0)));
  if (ours) {
    target.window->WriteText("编辑框1", pool);
  } else {
    target.edit->setPlainText(WidgetText(pool));
  }
  QCoreApplication::processEvents();
  QScrollBar* bar = target.edit->verticalScrollBar();
  std::mt19937 random(7);
  for (auto _ : state) {
    bar->setValue(std::uniform_int_distribution<int>(0, bar->maximum())(random));
    target.edit->viewport()->repaint();
  }
}
void BM_ScrollFrameOfTheBox(benchmark::State& state) { ScrollFrame(state, true); }
void BM_ScrollFrameOfPlainWidget(benchmark::State& state) { ScrollFrame(state, false); }
BENCHMARK(BM_ScrollFrameOfTheBox)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollFrameOfPlainWidget)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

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
