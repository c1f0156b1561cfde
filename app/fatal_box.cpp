#include "app/fatal_box.h"

#include <cstdio>

#include <QApplication>
#include <QMessageBox>

#include "app/window_text.h"
#include "text/encoding.h"
#include "text/fatal.h"

namespace quorvel {

void ShowErrorBox(const std::string& title, const std::string& report) {
  const std::string line = GbkToUtf8(title) + ": " + GbkToUtf8(report);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
  QMessageBox box(QMessageBox::Critical, WidgetText(title), WidgetText(report), QMessageBox::Ok);
  box.setObjectName(QStringLiteral("ErrorBox"));
  box.exec();
}

void ReportFatalInBox(const std::string& title, const std::string& report) {
  ShowErrorBox(title, report);
  EndProcessAfterFatal();
}

std::string WindowFailureReport() {
  return Gbk("运行时出错!\r\n\r\n错误信息：载入启动窗口失败\r\n");
}

}  // namespace quorvel
