/*
 * Builds the report texts in code page 936 and passes each fatal error through Report, which calls
 * the installed reporter and then ends the process.
 */
#include "text/fatal.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "text/encoding.h"

namespace quorvel {
namespace {

void WriteToStandardError(const std::string& title, const std::string& report) {
  const std::string line = GbkToUtf8(title) + ": " + GbkToUtf8(report);
  std::fwrite(line.data(), 1, line.size(), stderr);
  // _exit does not flush stdio buffers, so the line is pushed out here.
  std::fflush(stderr);
}

std::atomic<FatalReporter> currentReporter{&WriteToStandardError};

[[noreturn]] void Report(const std::string& report) {
  static const std::string title = Gbk(u8"错误");
  currentReporter.load()(title, report);
  EndProcessAfterFatal();
}

}  // namespace

FatalReporter SetFatalReporter(FatalReporter reporter) {
  // Null is swapped for the default before storing, so Report can call the pointer unchecked.
  return currentReporter.exchange(reporter != nullptr ? reporter : &WriteToStandardError);
}

// message is inserted unconverted, so it must already be in code page 936.
std::string RuntimeErrorReport(int errorNumber, const std::string& message) {
  return Gbk(u8"运行时出错!\r\n\r\n错误代码：") + std::to_string(errorNumber) +
         Gbk(u8"\r\n\r\n错误信息：") + message + "\r\n";
}

std::string OutOfMemoryReport(std::size_t bytes) {
  return Gbk(u8"运行时出错!\r\n\r\n错误信息：分配 ") + std::to_string(bytes) +
         Gbk(u8" 字节内存失败!\r\n");
}

void FatalRuntimeError(int errorNumber, const std::string& message) {
  Report(RuntimeErrorReport(errorNumber, message));
}

void FatalOutOfMemory(std::size_t bytes) { Report(OutOfMemoryReport(bytes)); }

void FatalIndexError(int index, int count) {
  // FatalRuntimeError does not return, so index 0 reports error 4, while index 6 of 5 falls
  // through to error 1.
  if (index < 1) FatalRuntimeError(kErrorIndexBelowOne, Gbk(u8"数组成员引用下标必须大于等于1"));
  (void)count;
  FatalRuntimeError(kErrorIndexAboveCount, Gbk(u8"数组成员引用下标超出定义范围"));
}

void EndProcessAfterFatal() {
  // _exit skips the atexit routines, as a fatal error must.
  _exit(-1);
}

}  // namespace quorvel
