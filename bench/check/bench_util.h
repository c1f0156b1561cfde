#pragma once
// Helpers shared by the check benchmarks: a deterministic pool generator,
// running shell pipelines with their time and peak memory, and peak-memory
// readings of the current process.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace quorvel::bench {

// xorshift64*: the same pool on every machine.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed * 2685821657736338717ull + 1) {}
  std::uint64_t Next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 2685821657736338717ull;
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }

 private:
  std::uint64_t state_;
};

// count lines of a pool as users paste them, CR LF separated, in code page
// 936: mostly plain names of the six suffixes, some with a subdomain, some in
// capitals, about one in ten repeated, and now and then a note in Chinese
// after the name.
inline std::string GeneratePool(int count, std::uint64_t seed = 7) {
  static const char* const kSuffixes[] = {".com", ".cn", ".fun", ".top", ".net", ".com.cn",
                                          ".org", ".com", ".cn"};
  static const char kLabelChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  static const std::string kNote = "\xB1\xB8\xD3\xC3";  // "备用" in code page 936
  Random random(seed);
  std::vector<std::string> made;
  made.reserve(count);
  std::string pool;
  pool.reserve(static_cast<std::size_t>(count) * 16);
  for (int i = 0; i < count; ++i) {
    std::string line;
    if (!made.empty() && random.Below(10) == 0) {
      line = made[random.Below(static_cast<int>(made.size()))];
    } else {
      if (random.Below(8) == 0) line = "www.";
      const int length = 3 + random.Below(10);
      for (int k = 0; k < length; ++k) line += kLabelChars[random.Below(36)];
      if (random.Below(12) == 0) line += "-" + std::to_string(random.Below(100));
      line += kSuffixes[random.Below(9)];
      if (random.Below(25) == 0) {
        for (char& c : line) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
      }
      made.push_back(line);
    }
    if (random.Below(50) == 0) line += " " + kNote;
    if (i > 0) pool += "\r\n";
    pool += line;
  }
  return pool;
}

struct Measured {
  double seconds = 0;
  long peakKiB = 0;
  int exitCode = 0;
};

// Runs command with bash and waits; peak is the largest resident size of
// any process of the pipeline.
inline Measured RunShell(const std::string& command) {
  auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) {
    execl("/bin/bash", "bash", "-o", "pipefail", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  Measured out;
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  out.peakKiB = usage.ru_maxrss;
  out.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  return out;
}

// The peak resident size of this process so far, and a way to start counting
// afresh (Linux: writing 5 to clear_refs resets the peak).
inline long PeakKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}
inline void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }
inline long CurrentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace quorvel::bench
