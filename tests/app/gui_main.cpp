// Entry point of the GUI suite: a real QApplication, offscreen unless the
// caller chose a platform (a test run under Xvfb sets QT_QPA_PLATFORM=xcb).

#include <gtest/gtest.h>

#include <QApplication>
#include <QLocale>

#include "app/main_window.h"
#include "tests/cli/scratch_dir.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The windows and programs the tests start keep their verdicts in a
  // scratch store, never in the user's.
  const quorvel::ScratchDir storeDir;
  if (qEnvironmentVariableIsEmpty("QUORVEL_STORE")) {
    qputenv("QUORVEL_STORE", QByteArray::fromStdString(storeDir.Path("verdicts.sqlite")));
  }
  testing::InitGoogleTest(&argc, argv);
  QLocale::setDefault(QLocale::c());
  QApplication application(argc, argv);
  // Tests close windows one after another; none of that ends the program.
  QApplication::setQuitOnLastWindowClosed(false);
  quorvel::ApplyLook();
  return RUN_ALL_TESTS();
}
