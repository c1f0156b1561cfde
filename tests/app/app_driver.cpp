// The real program (ProgramStart, as main.cpp runs it) with a hand on the
// controls, for the tests that watch start-up and shutdown from outside:
//
//   app_driver esc     presses Esc in 编辑框1 once the window is shown
//   app_driver fatal   raises a list index error once the window is shown
//   app_driver wait    only shows the window (for tests that send signals)
//   app_driver demo    the demo mode with the stand-in of this build: ticks
//                      .com, presses 开始 and prints "result|<编辑框3>",
//                      the title and whether the window offers a re-check
//
// Every message box that opens is reported on standard output as
// "box|<title>|<icon>|<text with \n for line breaks>" and closed. When the
// process ends through its exit routines, the last of them prints
// "exit|release-runs=<n>|matcher=<null or set>".

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTabBar>
#include <QTimer>

#include "app/main_window.h"
#include "app/program.h"
#include "text/encoding.h"
#include "text/text.h"

namespace {

void ReportExit() {
  std::printf("exit|release-runs=%d|matcher=%s\n", quorvel::ReleaseGlobalsRuns(),
              quorvel::GlobalMatcher == nullptr ? "null" : "set");
  std::fflush(stdout);
}

void WatchForMessageBoxes() {
  auto* timer = new QTimer(QCoreApplication::instance());
  QObject::connect(timer, &QTimer::timeout, [] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    QString text = box->text();
    text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    std::printf("box|%s|%d|%s\n", box->windowTitle().toUtf8().constData(), static_cast<int>(box->icon()),
                text.toUtf8().constData());
    std::fflush(stdout);
    box->done(QMessageBox::Ok);
  });
  timer->start(20);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "wait";
  // Registered before ProgramStart registers ReleaseGlobals, so it runs after it.
  std::atexit(ReportExit);
  qAddPreRoutine(WatchForMessageBoxes);

  quorvel::StartOptions options;
  if (mode == "esc") {
    options.afterShow = [](quorvel::MainWindow& window) {
      QTimer::singleShot(50, &window, [&window] {
        QWidget* pool = window.findChild<QWidget*>(QString::fromUtf8("编辑框1"));
        window.activateWindow();
        pool->setFocus();
        QTest::keyClick(pool, Qt::Key_Escape);
      });
    };
  } else if (mode == "items") {
    // Lists the interface selector's items, then closes the window.
    options.afterShow = [](quorvel::MainWindow& window) {
      QTimer::singleShot(50, &window, [&window] {
        auto* list = window.findChild<QComboBox*>(QString::fromUtf8("组合框1"));
        std::string line = "items";
        for (int i = 0; i < list->count(); ++i) line += "|" + list->itemText(i).toStdString();
        std::printf("%s|selected=%d\n", line.c_str(), list->currentIndex());
        std::fflush(stdout);
        window.close();
      });
    };
  } else if (mode == "demo") {
    options.demo = true;
    options.standIn = QUORVEL_STANDIN_PROGRAM;
    options.afterShow = [](quorvel::MainWindow& window) {
      QTimer::singleShot(50, &window, [&window] {
        QTest::mouseClick(window.findChild<QCheckBox*>(QString::fromUtf8("选择框1")), Qt::LeftButton);
        // The run happens inside the click, which returns when it is over.
        QTest::mouseClick(window.findChild<QPushButton*>(QString::fromUtf8("按钮1")), Qt::LeftButton);
        std::string result = quorvel::GbkToUtf8(window.ReadText("编辑框3"));
        for (std::size_t at; (at = result.find("\r\n")) != std::string::npos;) result.replace(at, 2, "|");
        std::printf("result|%s\n", result.c_str());
        QComboBox* list = window.findChild<QComboBox*>(QString::fromUtf8("组合框1"));
        std::printf("title|%s|item|%s\n", window.windowTitle().toStdString().c_str(),
                    list->itemText(0).toStdString().c_str());
        // The pages, and whether the automatic re-check is offered.
        std::printf("tabs|%d|watch|%s\n", window.findChild<QTabBar*>()->count(),
                    window.findChild<QCheckBox*>(QString::fromUtf8("自动复查")) != nullptr ? "offered" : "none");
        std::fflush(stdout);
        window.close();
      });
    };
  } else if (mode == "fatal") {
    options.afterShow = [](quorvel::MainWindow& window) {
      QTimer::singleShot(50, &window, [] {
        quorvel::TextList list;
        list.Append("only");
        std::printf("member|%s\n", list[2].c_str());  // index 2 of 1 member
      });
    };
  }
  return quorvel::ProgramStart(argc, argv, options);
}
