/*
 * Answers each system question with one or two direct calls to the C library or the kernel, so
 * callers need no system headers. No variable outlives a call; what lasts is process-wide: the
 * environment, the signal actions and the state of the heap. Steps that only some systems offer
 * are picked by the preprocessor and compile to nothing elsewhere, and two functions are empty
 * because their concern does not arise here.
 */
#include "platform/platform.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quorvel::platform {

void ReturnFreedMemory() {
#if defined(__GLIBC__)
  // The 0 asks for no spare bytes to be kept at the top of the heap.
  malloc_trim(0);
#endif
}

std::string ProgramFolder() {
  char self[4096];
  // readlink adds no terminating zero, so the string below is built from the returned length.
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return {};
  const std::string path(self, static_cast<std::size_t>(length));
  return path.substr(0, path.rfind('/'));
}

void PreferLargePages(void* data, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kLarge = std::uintptr_t{2} << 20;
  // From 4 MiB on, the buffer holds at least one whole aligned 2 MiB page wherever it starts.
  if (bytes < 2 * kLarge) return;
  // Only whole large pages inside the buffer; the ends stay as they are.
  const auto from = (reinterpret_cast<std::uintptr_t>(data) + kLarge - 1) & ~(kLarge - 1);
  // Rounds down where from rounds up: 6 MiB starting at address 3 MiB gives from = 4 MiB and to =
  // 8 MiB.
  const auto to = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kLarge - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

std::tm UtcTime(std::time_t moment) {
  std::tm utc{};
  gmtime_r(&moment, &utc);
  return utc;
}

std::tm LocalTime(std::time_t moment) {
  std::tm local{};
  localtime_r(&moment, &local);
  return local;
}

std::time_t UtcToTime(std::tm utc) { return timegm(&utc); }

std::string UserConfigFile(std::string_view relative) {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config == '/') {
    return std::string(config) + "/" + std::string(relative);
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::string(home) + "/.config/" + std::string(relative);
  }
  return {};
}

std::string UserDataFile(std::string_view relative) {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data == '/') {
    return std::string(data) + "/" + std::string(relative);
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::string(home) + "/.local/share/" + std::string(relative);
  }
  return {};
}

void UseBinaryStandardStreams() {}

int OpenForReading(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

std::string_view PathSeparators() { return "/"; }

void SetFileMode(int fd, unsigned mode) { ::fchmod(fd, static_cast<mode_t>(mode)); }

// rename cannot cross file systems, so both paths must lie on the same one.
bool MoveIntoPlace(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

void SetEnvironment(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

bool IsTerminal(std::FILE* file) { return ::isatty(::fileno(file)) == 1; }

void UseParentConsole() {}

std::size_t TerminalColumns(std::FILE* file) {
  winsize size{};
  // A file or pipe makes ioctl fail; a terminal that does not know its size reports 0 columns,
  // which also means unknown.
  if (::ioctl(::fileno(file), TIOCGWINSZ, &size) == 0) return size.ws_col;
  return 0;
}

// SA_RESETHAND: the second signal finds the default action and ends the
// program. No SA_RESTART, so a blocked read of standard input returns.
void CatchStopRequests(void (*onStop)(int)) {
  struct sigaction action {};
  action.sa_handler = onStop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace quorvel::platform
