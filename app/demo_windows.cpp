#include "app/demo.h"

#include <windows.h>

#include "check/messages.h"

namespace quorvel {

std::string FindStandIn() {
  char self[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
  // A length equal to the buffer's size means the path was cut short, so it counts as not found.
  return length > 0 && length < sizeof self ? std::string(self, length) : std::string();
}

DemoStandIn::~DemoStandIn() {
  if (server_) server_->Stop();
}

bool DemoStandIn::Start(const std::string&, std::chrono::milliseconds delay, std::string* error) {
  standin::ServerOptions options;
  options.delay = delay;
  server_ = std::make_unique<standin::Server>(std::move(options));
  std::string why;
  if (!server_->Start(&why)) {
    *error = Fill(Tr("cannot start the stand-in: {1}"), {why});
    server_.reset();
    return false;
  }
  port_ = server_->Port();
  return true;
}

}  // namespace quorvel
