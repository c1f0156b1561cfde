#pragma once
// A scratch directory per test, removed with everything in it afterwards.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#if defined(_WIN32)
#include <random>
#endif
#include <string>

namespace quorvel {

class ScratchDir {
 public:
  ScratchDir() {
#if defined(_WIN32)
    // No mkdtemp there: a random name, taken only if it did not exist.
    std::random_device random;
    do {
      path_ = (std::filesystem::temp_directory_path() / ("quorvel-cli-" + std::to_string(random()))).string();
    } while (!std::filesystem::create_directory(path_));
#else
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-cli-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
#endif
  }
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // Writes bytes to the file name in the directory; its path.
  std::string File(const std::string& name, const std::string& bytes) const {
    const std::string path = Path(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace quorvel
