#include "cli/pending_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "check/messages.h"
#include "platform/platform.h"

namespace quorvel::cli {

namespace {

// The file a path finally names, following symbolic links (a relative one
// from the folder of the link): the list replaces that file and the links
// stay. A path that is no link, or a loop of links, stays as it is.
std::string FinalTarget(const std::string& path) {
  std::filesystem::path at = std::filesystem::path(path);
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code error;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(at, error))) return at.string();
    const std::filesystem::path link = std::filesystem::read_symlink(at, error);
    if (error) return at.string();
    at = link.is_absolute() ? link : at.parent_path() / link;
  }
  return path;
}

}  // namespace

bool PendingFile::Open(const std::string& given, std::string* error) {
  Discard();
  const std::string target = FinalTarget(given);
  const std::size_t slash = target.find_last_of(platform::PathSeparators());
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  // What opening the target itself would refuse is refused here too, so a
  // list that could never take its place is found before anything is sent.
  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  if (name.empty() || (exists && S_ISDIR(existing.st_mode))) {
    *error = Fill(Tr("cannot write '{1}': {2}"), {target, std::strerror(EISDIR)});
    return false;
  }
  if (exists && ::access(target.c_str(), W_OK) != 0) {
    *error = Fill(Tr("cannot write '{1}': {2}"), {target, std::strerror(errno)});
    return false;
  }
  std::string temporary = folder + "." + name + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    *error = Fill(Tr("cannot write '{1}': {2}"), {target, std::strerror(errno)});
    return false;
  }
  // mkstemp makes the file readable by its owner alone; the list should
  // read as the one it replaces, or as any new file would.
  mode_t mode = 0;
  if (exists) {
    mode = existing.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  platform::SetFileMode(fd, mode);
  file_.reset(::fdopen(fd, "wb"));
  if (!file_) {
    *error = Fill(Tr("cannot write '{1}': {2}"), {target, std::strerror(errno)});
    ::close(fd);
    ::unlink(temporary.c_str());
    return false;
  }
  target_ = target;
  temporary_ = std::move(temporary);
  return true;
}

bool PendingFile::Commit(std::string* error) {
  if (!file_) {
    *error = Fill(Tr("cannot write '{1}'"), {target_});
    return false;
  }
  const bool closed = std::fclose(file_.release()) == 0;
  if (!closed || !platform::MoveIntoPlace(temporary_, target_)) {
    *error = Fill(Tr("cannot write '{1}': {2}"), {target_, std::strerror(errno)});
    ::unlink(temporary_.c_str());
    temporary_.clear();
    return false;
  }
  temporary_.clear();
  return true;
}

void PendingFile::Discard() {
  file_.reset();
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

}  // namespace quorvel::cli
