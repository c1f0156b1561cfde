#include "app/demo.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "check/messages.h"

namespace quorvel {
namespace {

constexpr const char* kStandInName = "quorvel-standin";

// The link names the real program file, also when the program was started through a symbolic link.
// An unreadable link gives "", which FindStandIn reports as not found.
std::string ProgramFolder() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : self.parent_path().string();
}

bool Executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

}  // namespace

std::string FindStandIn() {
  const std::string folder = ProgramFolder();
  if (folder.empty()) return {};
  for (const std::string& place : {folder + "/" QUORVEL_STANDIN_FROM_BIN "/" + kStandInName,
                                   folder + "/../tools/" + kStandInName}) {
    if (Executable(place)) return std::filesystem::path(place).lexically_normal().string();
  }
  return {};
}

DemoStandIn::~DemoStandIn() {
  // child_ is still -1 when no fork succeeded, and kill with -1 would signal every process the
  // user may signal.
  if (child_ <= 0) return;
  ::kill(child_, SIGTERM);
  int status = 0;
  while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
  }
}

bool DemoStandIn::Start(const std::string& program, std::chrono::milliseconds delay, std::string* error) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    *error = Fill(Tr("cannot start the stand-in: {1}"), {std::strerror(errno)});
    return false;
  }
  // Everything the child needs is made before fork: between fork and exec
  // only async-signal-safe calls are allowed, and Qt may run threads already.
  const std::string delayText = std::to_string(delay.count());
  std::vector<const char*> argv = {program.c_str(), "--port", "0", "--delay-ms", delayText.c_str(), nullptr};
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) {
    *error = Fill(Tr("cannot start the stand-in: {1}"), {std::strerror(errno)});
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return false;
  }
  if (child == 0) {
    // The stand-in must not outlive the window, also when the window program
    // is killed or ends through a fatal error without running destructors.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent ended between fork and prctl, its death signal was missed; a changed parent id
    // shows this.
    if (::getppid() != parent) ::_exit(127);
    ::dup2(pipeFds[1], STDOUT_FILENO);
    ::execv(program.c_str(), const_cast<char* const*>(argv.data()));
    ::_exit(127);
  }
  // Kept before the port is known, so that after a failed start the destructor still ends the
  // child.
  child_ = child;
  ::close(pipeFds[1]);

  // Its one line: "listening on 127.0.0.1:<port>".
  std::string said;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (said.find('\n') == std::string::npos) {
    // Worked out anew each round, so that output arriving in pieces or interrupted calls cannot
    // stretch the ten seconds.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd wait{pipeFds[0], POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(left.count())) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    char buffer[256];
    const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    said.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipeFds[0]);
  constexpr std::string_view kListening = "listening on 127.0.0.1:";
  if (said.rfind(kListening, 0) == 0) port_ = std::atoi(said.c_str() + kListening.size());
  if (port_ <= 0) {
    *error = Fill(Tr("the stand-in {1} did not start"), {program});
    return false;
  }
  return true;
}

}  // namespace quorvel
