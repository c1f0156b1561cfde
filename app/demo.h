#pragma once
// The demonstration mode of the window program (quorvel --demo): the local
// stand-in for the block-status service runs as a child process for as long
// as the program does, and the window asks it and nothing else.
//
// The stand-in is the quorvel-standin program installed with the window:
// <the program's folder>/QUORVEL_STANDIN_FROM_BIN/quorvel-standin once
// installed (/usr/bin/quorvel finds /usr/lib/quorvel/quorvel-standin), or
// <the program's folder>/../tools/quorvel-standin in a build tree.
// On Windows, where one program file is all a user unpacks, the stand-in
// runs inside the window program instead, on threads of its own.

#include <chrono>
#include <memory>
#include <string>

#if defined(_WIN32)
#include "tools/standin_server.h"
#else
#include <sys/types.h>
#endif

namespace quorvel {

// Where the stand-in is for the running program: the first of the two
// places above that holds an executable file; "" when neither does. On
// Windows the program's own path.
std::string FindStandIn();

class DemoStandIn {
 public:
  DemoStandIn() = default;
  ~DemoStandIn();  // ends the child and waits for it
  DemoStandIn(const DemoStandIn&) = delete;
  DemoStandIn& operator=(const DemoStandIn&) = delete;

  // Starts program on a free loopback port with answers delayed by delay (so
  // a run can be watched) and waits up to 10 s for it to tell its port.
  // False, with a one-line UTF-8 reason in *error, when it cannot start.
  // The child gets SIGTERM when this process ends in any way. (On Windows
  // program is not started: the built-in stand-in serves.)
  bool Start(const std::string& program, std::chrono::milliseconds delay, std::string* error);
  int Port() const { return port_; }
  // "http://127.0.0.1:<port>/4hq8tvwd/wxcheck?url=".
  std::string Prefix() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/4hq8tvwd/wxcheck?url=";
  }

 private:
#if defined(_WIN32)
  std::unique_ptr<standin::Server> server_;
#else
  pid_t child_ = -1;
#endif
  int port_ = 0;
};

}  // namespace quorvel
