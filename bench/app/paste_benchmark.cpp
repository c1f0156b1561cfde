// Pasting a pool through the X clipboard: from Ctrl+V in 编辑框1 until the
// window is idle again, beside `xclip -o` reading the same clipboard, in the
// same run. Another process (xclip -i) owns the clipboard, as when the pool
// was copied in an editor, so the text crosses the X server in pieces.
//
// Needs a real X server (Xvfb will do) and xclip:
//   xvfb-run -a -s "-screen 0 1024x768x24" env QT_QPA_PLATFORM=xcb
//       build/release/bench/app/app_paste_bench --names 1000000 --rounds 3
// Prints a markdown table of the best and the median round of each side.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "app/edit_box.h"
#include "app/main_window.h"
#include "bench/check/bench_util.h"
#include "text/encoding.h"

namespace {

using quorvel::EditBoxWidget;
using quorvel::MainWindow;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Hands the clipboard to a fresh xclip holding file. xclip forks and serves
// from the background once it owns the selection.
bool OfferWithXclip(const QString& xclip, const QString& file) {
  QProcess offer;
  // The server xclip leaves behind must not hold our output open.
  offer.setStandardOutputFile(QProcess::nullDevice());
  offer.setStandardErrorFile(QProcess::nullDevice());
  offer.start(xclip, {"-selection", "clipboard", "-i", file});
  return offer.waitForFinished(60'000) && offer.exitCode() == 0;
}

}  // namespace

int main(int argc, char** argv) {
  int names = 1'000'000;
  int rounds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--names") == 0) names = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
  }
  QApplication application(argc, argv);
  if (QGuiApplication::platformName() != "xcb") {
    std::fprintf(stderr, "app_paste_bench: needs an X server (QT_QPA_PLATFORM=xcb)\n");
    return 2;
  }
  const QString xclip = QStandardPaths::findExecutable("xclip");
  if (xclip.isEmpty()) {
    std::fprintf(stderr, "app_paste_bench: needs xclip\n");
    return 2;
  }
  quorvel::ApplyLook();

  // The pool as an editor would put it on the clipboard: UTF-8, one name a line.
  const std::string pool = quorvel::GbkToUtf8(quorvel::bench::GeneratePool(names));
  QTemporaryDir dir;
  const QString file = dir.filePath("pool.txt");
  {
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(pool.data(), static_cast<qint64>(pool.size())) !=
                                               static_cast<qint64>(pool.size())) {
      std::fprintf(stderr, "app_paste_bench: cannot write %s\n", qPrintable(file));
      return 2;
    }
  }
  const std::size_t lines = static_cast<std::size_t>(std::count(pool.begin(), pool.end(), '\n'));

  std::vector<double> oursMs, xclipMs;
  for (int round = 0; round < rounds; ++round) {
    // xclip -o: the same clipboard read by the tool a user would reach for.
    OfferWithXclip(xclip, file);
    {
      QProcess reader;
      reader.setStandardOutputFile(QProcess::nullDevice());
      QElapsedTimer timer;
      timer.start();
      reader.start(xclip, {"-selection", "clipboard", "-o"});
      reader.waitForFinished(60'000);
      xclipMs.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }

    // Ours: Ctrl+A, then the clock runs from Ctrl+V until nothing is left to do.
    MainWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return 2;
    auto* box = window.findChild<EditBoxWidget*>(QString::fromUtf8("编辑框1"));
    box->setFocus();
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    OfferWithXclip(xclip, file);
    QElapsedTimer timer;
    timer.start();
    QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
    box->repaint();
    QCoreApplication::processEvents();
    oursMs.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    const std::size_t got = box->IsLarge() ? static_cast<std::size_t>(box->Store().LineCount() - 1) : 0;
    if (got != lines) {
      std::fprintf(stderr, "app_paste_bench: the box holds %zu lines, the pool %zu\n", got, lines);
      return 1;
    }
  }
  // Taking the clipboard back ends the last xclip server.
  QGuiApplication::clipboard()->setText(QStringLiteral("done"));
  QCoreApplication::processEvents();
  std::printf("| %d names, %.1f MiB, %d rounds | best | median |\n|---|---:|---:|\n", names,
              static_cast<double>(pool.size()) / (1 << 20), rounds);
  std::printf("| Ctrl+V in 编辑框1 until idle | %.0f ms | %.0f ms |\n", *std::min_element(oursMs.begin(), oursMs.end()),
              Median(oursMs));
  std::printf("| xclip -o > /dev/null | %.0f ms | %.0f ms |\n", *std::min_element(xclipMs.begin(), xclipMs.end()),
              Median(xclipMs));
  std::printf("| ratio of the medians | %.1fx | |\n", Median(oursMs) / Median(xclipMs));
  return 0;
}
