#pragma once
// A loopback HTTP peer that misbehaves on purpose, for the tests of request
// bounds and of the query engine: raw POSIX sockets on 127.0.0.1, one thread
// per connection. A script decides, request by request, what the server does:
// answer and keep the connection, stream without end (fast, or a byte at a
// time), flood interim answers, or fall silent. Every request's arrival time
// and target are recorded, so tests can check order and spacing.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quorvel::testing {

// What the server does with one request.
struct HostileReply {
  enum class Kind {
    kAnswer,   // send bytes, then wait for the next request on the connection
    kStream,   // send bytes, then filler without end: 64 KiB chunks when pace is 0, else one byte per pace
    kRepeat,   // send bytes again and again without end, one copy per pace (0: as fast as the socket takes)
    kSilent,   // read the request and never send anything; the connection stays open
    kClose,    // close the connection without a word
  };
  Kind kind = Kind::kAnswer;
  std::string bytes;
  std::chrono::milliseconds pace{0};
};

// A whole answer with a Content-Length made from body.
std::string HostileAnswer(int status, std::string_view body, std::string_view extraHeaderLines = "");

class HostileServer {
 public:
  // target is the request target ("/path?url=x.com"), number counts requests
  // from 0 across every connection, in arrival order.
  using Script = std::function<HostileReply(const std::string& target, int number)>;

  explicit HostileServer(Script script);
  explicit HostileServer(HostileReply always);
  ~HostileServer();  // drops every connection and waits for its threads
  HostileServer(const HostileServer&) = delete;
  HostileServer& operator=(const HostileServer&) = delete;

  int Port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by path.
  std::string Url(std::string_view path = "/") const;

  struct Arrival {
    std::chrono::steady_clock::time_point at;
    std::string target;
  };
  std::vector<Arrival> Arrivals() const;
  // The query value after "url=" of each request, in arrival order.
  std::vector<std::string> Domains() const;
  int Connections() const { return connections_; }

 private:
  void AcceptLoop();
  void Serve(int fd);
  bool Play(int fd, const HostileReply& reply);

  Script script_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;  // guards the members below
  int requests_ = 0;
  std::vector<Arrival> arrivals_;
  std::vector<int> openFds_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

// A loopback port that refuses connections: bound for a moment to find a
// free one, then closed, so nothing listens there.
int RefusedPort();

// A loopback port that silently drops connection attempts, as a firewall or a
// dead address does: a listener with a backlog of 0 that never accepts, its
// queue filled by connections of its own, so the kernel drops further SYNs
// and a client's connect neither succeeds nor fails.
class DroppingListener {
 public:
  DroppingListener();
  ~DroppingListener();
  DroppingListener(const DroppingListener&) = delete;
  DroppingListener& operator=(const DroppingListener&) = delete;

  int Port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by path.
  std::string Url(std::string_view path = "/") const;

 private:
  int listenFd_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

}  // namespace quorvel::testing
