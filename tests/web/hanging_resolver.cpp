#include "tests/web/hanging_resolver.h"

#include <dlfcn.h>
#include <netdb.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace quorvel::testing {
namespace {

struct State {
  std::mutex mutex;
  std::condition_variable changed;
  int hanging = 0;
  bool released = false;
};

State& Shared() {
  static State* const state = new State;  // lives past exit: lookup threads may still hold it
  return *state;
}

// Long enough to tell a stop that waits for the lookup from one that does
// not, short enough that such a fault fails the test instead of hanging it.
constexpr auto kSafetyBound = std::chrono::seconds(5);

}  // namespace

int HangingLookups() {
  State& s = Shared();
  std::lock_guard lock(s.mutex);
  return s.hanging;
}

void ReleaseHangingLookups() {
  State& s = Shared();
  std::unique_lock lock(s.mutex);
  s.released = true;
  s.changed.notify_all();
  s.changed.wait(lock, [&s] { return s.hanging == 0; });
  s.released = false;
  lock.unlock();
  // A lookup thread still frees its own data after the call returns.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace quorvel::testing

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
  using quorvel::testing::kHangingHost;
  if (node != nullptr && std::strcmp(node, kHangingHost) == 0) {
    auto& s = quorvel::testing::Shared();
    std::unique_lock lock(s.mutex);
    ++s.hanging;
    s.changed.notify_all();
    s.changed.wait_for(lock, quorvel::testing::kSafetyBound, [&s] { return s.released; });
    --s.hanging;
    s.changed.notify_all();
    return EAI_AGAIN;
  }
  using Real = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
  return real(node, service, hints, result);
}
