#pragma once
// A file that takes the place of another only once it is complete: written
// under a temporary name in the target's folder and renamed over the target
// by Commit. A run that stops early, or a program that is killed, leaves the
// target as it was. A target that is a symbolic link is followed: the file
// it names is replaced and the link stays.

#include <cstdio>
#include <memory>
#include <string>

namespace quorvel::cli {

class PendingFile {
 public:
  PendingFile() = default;
  ~PendingFile() { Discard(); }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Creates the temporary file beside target (".name.XXXXXX"), with the
  // permissions target has, or those a new file would get when it does not
  // exist. False, with *error saying why, when it cannot be made.
  bool Open(const std::string& target, std::string* error);
  // The stream to write to; null before Open.
  std::FILE* File() const { return file_.get(); }
  // The temporary file's name, for a signal handler to remove; "" when
  // there is none.
  const char* TemporaryPath() const { return temporary_.c_str(); }
  // Closes the temporary file and renames it over the target. False, with
  // *error set and the temporary file removed, when either fails.
  bool Commit(std::string* error);
  // Closes and removes the temporary file; the target stays untouched.
  void Discard();

 private:
  std::string target_;
  std::string temporary_;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_{nullptr, &std::fclose};
};

}  // namespace quorvel::cli
