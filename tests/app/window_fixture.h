#pragma once
// A shown, active MainWindow and ways to reach its controls by name.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>

#include "app/main_window.h"

namespace quorvel {

class WindowTest : public testing::Test {
 protected:
  void SetUp() override {
    window_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
    window_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
  }

  template <typename T = QWidget>
  T* Control(const char* name) {
    T* widget = window_.findChild<T*>(QString::fromUtf8(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }

  // The object name of the widget that has the keyboard focus.
  static std::string FocusName() {
    const QWidget* focus = QApplication::focusWidget();
    return focus == nullptr ? "(none)" : focus->objectName().toStdString();
  }

  MainWindow window_;
};

}  // namespace quorvel
