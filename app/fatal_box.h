#pragma once
// Error reports in a message box: the fatal run-time errors and the failure
// to create the window.

#include <string>

namespace quorvel {

// Shows report under title (both code page 936) in a modal box with the
// error icon and returns once the user has closed it. Without a QApplication
// it goes to standard error instead.
void ShowErrorBox(const std::string& title, const std::string& report);

// The fatal reporter for the window program: the report on standard error
// and in ShowErrorBox, then the process ends with exit code -1 without
// running the exit routines.
[[noreturn]] void ReportFatalInBox(const std::string& title, const std::string& report);

// "载入启动窗口失败" laid out like a fatal report without an error number,
// in code page 936.
std::string WindowFailureReport();

}  // namespace quorvel
