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

// CR LF, lone CR and lone LF to CR LF. In code page 936 neither byte can be
// the second half of a double-byte character, so a plain byte walk is safe.
Text WithCrLf(Text text) {
  std::size_t loneBreaks = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
      ++loneBreaks;
    } else if (text[i] == '\r') {
      ++i;  // a whole CR LF
    }
  }
  if (loneBreaks == 0) return text;
  Text out;
  out.reserve(text.size() + loneBreaks);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      out.append("\r\n");
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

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

Text PoolText(std::string bytes, InputEncoding encoding) {
  for (char& c : bytes) {
    if (c == '\0') c = '?';
  }
  Text pool;
  if (encoding == InputEncoding::kUtf8) {
    std::string_view utf8 = bytes;
    if (utf8.substr(0, kByteOrderMark.size()) == kByteOrderMark) utf8.remove_prefix(kByteOrderMark.size());
    pool = Utf8ToGbk(utf8);
  } else {
    pool = EncodeFromUtf16(DecodeToUtf16(bytes, kCodePageGbk), kCodePageGbk);
  }
  bytes = std::string();  // gives the raw copy back before the line-break pass
  return WithCrLf(std::move(pool));
}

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
