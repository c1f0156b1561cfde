#pragma once
// A small stand-in for the block-status service, for tests, benchmarks and
// demonstrations: HTTP/1.1 with keep-alive on 127.0.0.1 only. A GET of
// <path>?url=<domain> is answered with a UTF-8 body that carries a verdict
// for the domain; everything else gets 404. One thread per connection, so a
// slow answer (delay) holds up only its own client.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/socket.h"

namespace quorvel::standin {

// The path the service answers on; the query must begin with "url=".
inline constexpr std::string_view kCheckPath = "/4hq8tvwd/wxcheck";

// Percent-decodes %XX sequences (either hex case); a "%" not followed by two
// hex digits stays as it is, and "+" stays "+" (it is not a blank here).
std::string PercentDecode(std::string_view text);

// FNV-1a over the bytes: the rule the default verdict uses, so a domain's
// verdict is the same on every run and every machine.
std::uint64_t DomainHash(std::string_view domain);

// How verdicts are chosen. A domain is blocked when it is listed in blocked
// (byte for byte), or when blockEvery > 0 and DomainHash % blockEvery == 0.
struct VerdictRule {
  std::unordered_set<std::string> blocked;
  int blockEvery = 3;
  bool IsBlocked(std::string_view domain) const;
};

// The UTF-8 body the stand-in sends: contains "域名正常" exactly when normal.
std::string VerdictBody(bool normal);

// One request as it arrived, for handlers that answer more than the
// check path (tools/standin_shapes.h).
struct Request {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // as sent
  std::string body;
  // The value of the first header line of that name (ASCII case ignored), "" when none.
  std::string Header(std::string_view name) const;
};

// What a handler answers.
struct Reply {
  int status = 200;
  std::string contentType = "application/json; charset=utf-8";
  std::string extraHeaders;  // whole header lines, each ended by "\r\n"
  std::string body;
  std::string domain;        // when not empty: recorded as a received domain
};

struct ServerOptions {
  int port = 0;                              // 0: the system picks a free one
  std::chrono::milliseconds delay{0};        // wait before each answer
  std::string recordFile;                    // when set: one decoded domain per line
  VerdictRule rule;
  // Overrides the body for a decoded domain (tests use it for odd answers).
  std::function<std::string(const std::string& domain)> answer;
  // When set, answers every request (path, method and all) in place of the above.
  std::function<Reply(const Request& request)> handle;
};

class Server {
 public:
  explicit Server(ServerOptions options);
  ~Server();  // stops
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and starts listening on a background thread; false (with a message
  // in error) when the port cannot be bound.
  bool Start(std::string* error = nullptr);
  // Closes the listener and every open connection, and waits for the threads.
  void Stop();
  int Port() const { return port_; }
  // The service prefix that points the tool at this server (the value for
  // QUORVEL_CHECK_URL_PREFIX), valid once Start has succeeded.
  std::string CheckUrlPrefix() const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(kCheckPath) + "?url=";
  }

  // Every decoded domain received so far, in arrival order.
  std::vector<std::string> Received() const;
  void ClearReceived();
  // Requests answered (any path), and connections accepted.
  long RequestCount() const { return requests_.load(); }
  long ConnectionCount() const { return connections_.load(); }

 private:
  void AcceptLoop();
  void Serve(platform::Socket fd);
  std::string Respond(std::string_view target, bool* found);
  void Record(const std::string& domain);

  ServerOptions options_;
  platform::Socket listener_ = platform::kNoSocket;
  platform::Wake wake_;  // wakes the accepting thread to stop
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<long> requests_{0};
  std::atomic<long> connections_{0};
  std::thread acceptThread_;
  mutable std::mutex mutex_;  // guards the members below
  std::condition_variable workersDone_;
  int activeWorkers_ = 0;     // detached connection threads still running
  std::unordered_set<platform::Socket> openConnections_;
  std::vector<std::string> received_;
  std::FILE* record_ = nullptr;
};

}  // namespace quorvel::standin
