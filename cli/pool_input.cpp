#include "cli/pool_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "check/messages.h"
#include "platform/platform.h"
#include "text/encoding.h"

namespace quorvel::cli {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// One file's bytes appended to all; false with error set when it cannot be read.
bool AppendFile(const std::string& path, InputEncoding encoding, std::string* all,
                std::string* error, bool (*stopRequested)(), bool* stopped) {
  const bool standardInput = path == "-";
  const std::string shown = standardInput ? Tr("standard input") : Fill(Tr("'{1}'"), {path});
  int fd = 0;
  if (!standardInput) {
    fd = platform::OpenForReading(path);
    if (fd < 0) {
      *error = Fill(Tr("cannot open {1}: {2}"), {shown, std::strerror(errno)});
      return false;
    }
  }
  struct stat info {};
  if (::fstat(fd, &info) == 0) {
    if (S_ISDIR(info.st_mode)) {
      *error = Fill(Tr("cannot read {1}: it is a directory"), {shown});
      if (!standardInput) ::close(fd);
      return false;
    }
    if (S_ISREG(info.st_mode) && info.st_size > 0) {
      all->reserve(all->size() + static_cast<std::size_t>(info.st_size) + 2);
    }
  }
  // Each file starts on a line of its own, so the last name of one file
  // and the first of the next never run together.
  if (!all->empty() && all->back() != '\n' && all->back() != '\r') all->push_back('\n');
  const std::size_t start = all->size();
  bool ok = true;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      all->append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got == 0) break;
    if (errno == EINTR) {
      if (stopRequested != nullptr && stopRequested()) {
        *stopped = true;
        break;
      }
      continue;
    }
    *error = Fill(Tr("cannot read {1}: {2}"), {shown, std::strerror(errno)});
    ok = false;
    break;
  }
  if (!standardInput) ::close(fd);
  // A byte order mark is how some editors begin a UTF-8 file; it is no part
  // of the names, and each file may have one.
  if (ok && encoding == InputEncoding::kUtf8 &&
      std::string_view(*all).substr(start, kByteOrderMark.size()) == kByteOrderMark) {
    all->erase(start, kByteOrderMark.size());
  }
  return ok;
}

}  // namespace

PoolRead ReadPool(const std::vector<std::string>& paths, InputEncoding encoding,
                  bool (*stopRequested)()) {
  PoolRead read;
  const std::vector<std::string> standardInput = {"-"};
  for (const std::string& path : paths.empty() ? standardInput : paths) {
    if (!AppendFile(path, encoding, &read.bytes, &read.error, stopRequested, &read.stopped)) return read;
    if (read.stopped) return read;
  }
  return read;
}

}  // namespace quorvel::cli
