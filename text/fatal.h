#pragma once
// The two fatal run-time errors: an index outside a TextList and exhausted
// memory. Both end the program with exit code -1 without running the exit
// routines. The report goes through a replaceable reporter so the window can
// show it in a message box; the default prints it on standard error.

#include <cstddef>
#include <string>

namespace quorvel {

// Error numbers of the list index errors.
inline constexpr int kErrorIndexAboveCount = 1;
inline constexpr int kErrorIndexBelowOne = 4;

// A reporter receives the title ("错误") and the report text, both in code
// page 936, and must not return; if it does, the process ends anyway.
using FatalReporter = void (*)(const std::string& title, const std::string& report);

// Installs reporter (nullptr restores the default) and returns the previous one.
FatalReporter SetFatalReporter(FatalReporter reporter);

// The report texts, in code page 936, exactly as shown to the user.
std::string RuntimeErrorReport(int errorNumber, const std::string& message);
std::string OutOfMemoryReport(std::size_t bytes);

// Raise a fatal error: report it, then end the process with exit code -1.
[[noreturn]] void FatalRuntimeError(int errorNumber, const std::string& message);
[[noreturn]] void FatalOutOfMemory(std::size_t bytes);
// The list index error for index against a list of count members.
[[noreturn]] void FatalIndexError(int index, int count);

// Ends the process at once with exit code -1, skipping the exit routines.
[[noreturn]] void EndProcessAfterFatal();

}  // namespace quorvel
