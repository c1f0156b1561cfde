/*
 * Puts code page 936 reports in a modal box when a QApplication exists and writes them to standard
 * error as UTF-8 when none does; the fatal path uses both where it can, then ends the process.
 */
#include "app/fatal_box.h"

#include <cstdio>

#include <QApplication>
#include <QMessageBox>

#include "app/window_text.h"
#include "text/encoding.h"
#include "text/fatal.h"

namespace quorvel {

namespace {

void WriteToStandardError(const std::string& title, const std::string& report) {
  std::string line = GbkToUtf8(title) + ": " + GbkToUtf8(report);
  // A report that already ends in a line break gets no second one.
  if (line.empty() || line.back() != '\n') line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void ShowErrorBox(const std::string& title, const std::string& report) {
  // The cast also gives null for a plain QCoreApplication, which cannot show widgets.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    WriteToStandardError(title, report);
    return;
  }
  QMessageBox box(QMessageBox::Critical, WidgetText(title), WidgetText(report), QMessageBox::Ok);
  box.setObjectName(QStringLiteral("ErrorBox"));
  box.exec();
}

void ReportFatalInBox(const std::string& title, const std::string& report) {
  // Also on standard error, for whoever started the program from a terminal.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
    // Without a QApplication, ShowErrorBox writes the report there itself, so writing it here too
    // would print it twice.
    WriteToStandardError(title, report);
  }
  ShowErrorBox(title, report);
  EndProcessAfterFatal();
}

std::string WindowFailureReport() {
  return Gbk("运行时出错!\r\n\r\n错误信息：载入启动窗口失败\r\n");
}

}  // namespace quorvel
