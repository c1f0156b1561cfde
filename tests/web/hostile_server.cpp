/*
 * Runs loopback TCP peers that give an HTTP client something difficult to deal with.
 * HostileServer's accept thread hands each connection to a thread of its own, which cuts request
 * heads out of the byte stream, records them under the mutex, asks the script for a reply and
 * plays it until a reply ends the connection. Its destructor depends on order: raise the stop
 * flag, end the accept thread, shut the open sockets, then join. RefusedPort and DroppingListener
 * serve tests where the connect itself fails or hangs.
 */
#include "tests/web/hostile_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace quorvel::testing {
namespace {

// Port 0 leaves the choice to the kernel at bind; getsockname then tells which port it took.
sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the test process. send may take only part of the bytes, so the loop goes on with the
    // rest.
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

// Lines in extraHeaderLines must each end with CRLF, because Content-Type follows them directly. A
// body of "abc" yields "Content-Length: 3".
std::string HostileAnswer(int status, std::string_view body, std::string_view extraHeaderLines) {
  std::string answer = "HTTP/1.1 " + std::to_string(status) + " Whatever\r\n";
  answer += extraHeaderLines;
  answer += "Content-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  answer += body;
  return answer;
}

HostileServer::HostileServer(HostileReply always)
    : HostileServer([always](const std::string&, int) { return always; }) {}

HostileServer::HostileServer(Script script) : script_(std::move(script)) {
  listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address = Loopback(0);
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listenFd_, 128) != 0) {
    throw std::runtime_error("hostile server: cannot listen on 127.0.0.1");
  }
  socklen_t length = sizeof address;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Started last, because the new thread uses listenFd_ at once.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

HostileServer::~HostileServer() {
  stopping_ = true;
  // Shutting a socket down wakes a thread blocked on it; closing alone would not.
  shutdown(listenFd_, SHUT_RDWR);
  // After this join nothing adds to openFds_ or threads_, so the pass below reaches every
  // connection still open.
  acceptor_.join();
  close(listenFd_);
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    for (const int fd : openFds_) shutdown(fd, SHUT_RDWR);
    // Moved out so that the joins happen without the lock: Serve takes mutex_ on its way out, and
    // joining while holding it would deadlock.
    threads.swap(threads_);
  }
  for (std::thread& thread : threads) thread.join();
}

std::string HostileServer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<HostileServer::Arrival> HostileServer::Arrivals() const {
  std::lock_guard lock(mutex_);
  return arrivals_;
}

std::vector<std::string> HostileServer::Domains() const {
  std::vector<std::string> domains;
  for (const Arrival& arrival : Arrivals()) {
    // Everything after the first "url=" is kept, later parameters included: in "/?url=a.com" it is
    // found at 2, so the value starts at 6. A target without it adds an empty string, which keeps
    // the list in step with Arrivals().
    const auto at = arrival.target.find("url=");
    domains.push_back(at == std::string::npos ? "" : arrival.target.substr(at + 4));
  }
  return domains;
}

void HostileServer::AcceptLoop() {
  while (!stopping_) {
    const int fd = accept(listenFd_, nullptr, nullptr);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // shut down
    }
    ++connections_;
    std::lock_guard lock(mutex_);
    // The flag may have gone up between accept and this lock; such a connection is closed here and
    // gets no thread.
    if (stopping_) {
      close(fd);
      return;
    }
    openFds_.push_back(fd);
    threads_.emplace_back([this, fd] { Serve(fd); });
  }
}

void HostileServer::Serve(int fd) {
  // Bytes received past the current head stay here, so requests sent back to back are served one
  // after the other.
  std::string pending;
  char buffer[4096];
  while (!stopping_) {
    auto headEnd = pending.find("\r\n\r\n");
    while (headEnd == std::string::npos) {
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        headEnd = std::string::npos;
        break;
      }
      pending.append(buffer, static_cast<size_t>(n));
      headEnd = pending.find("\r\n\r\n");
    }
    if (headEnd == std::string::npos) break;
    // Only GET requests come here; the request line's middle is the target.
    const std::string line = pending.substr(0, pending.find("\r\n"));
    pending.erase(0, headEnd + 4);
    const auto first = line.find(' ');
    const auto last = line.rfind(' ');
    // "GET /a HTTP/1.1" has its spaces at 3 and 6, which gives "/a". With fewer than two spaces
    // the whole line is the target.
    const std::string target = first < last ? line.substr(first + 1, last - first - 1) : line;
    int number = 0;
    {
      std::lock_guard lock(mutex_);
      // Number and record are taken under one lock, so request n is also arrivals_[n].
      number = requests_++;
      arrivals_.push_back({std::chrono::steady_clock::now(), target});
    }
    // The script runs outside the lock and may be called from several connection threads at once,
    // so a script with state of its own must guard it.
    if (!Play(fd, script_(target, number))) break;
  }
  std::lock_guard lock(mutex_);
  // Removed and closed under one lock, so the destructor cannot shut down a descriptor number that
  // has already been given to something else.
  openFds_.erase(std::find(openFds_.begin(), openFds_.end(), fd));
  close(fd);
}

// Carries out one reply; false when the connection is to end.
bool HostileServer::Play(int fd, const HostileReply& reply) {
  using Kind = HostileReply::Kind;
  switch (reply.kind) {
    case Kind::kAnswer:
      return SendAll(fd, reply.bytes);
    case Kind::kClose:
      return false;
    case Kind::kSilent: {
      // Hold the connection until the client leaves or the server stops.
      char buffer[256];
      while (!stopping_ && recv(fd, buffer, sizeof buffer, 0) > 0) {
      }
      return false;
    }
    case Kind::kStream: {
      if (!SendAll(fd, reply.bytes)) return false;
      const std::string filler(reply.pace.count() == 0 ? 64 * 1024 : 1, 'x');
      // A client that stops reading blocks the send; its leaving, or the destructor's shutdown,
      // makes the send fail and ends the loop.
      while (!stopping_ && SendAll(fd, filler)) {
        if (reply.pace.count() > 0) std::this_thread::sleep_for(reply.pace);
      }
      return false;
    }
    case Kind::kRepeat:
      while (!stopping_ && SendAll(fd, reply.bytes)) {
        if (reply.pace.count() > 0) std::this_thread::sleep_for(reply.pace);
      }
      return false;
  }
  return false;
}

int RefusedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = Loopback(0);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

DroppingListener::DroppingListener() {
  listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = Loopback(0);
  if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listenFd_, 0) != 0) {
    throw std::runtime_error("cannot listen on loopback");
  }
  socklen_t length = sizeof address;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Connect until an attempt hangs: from then on the queue is full. How many
  // fit depends on the kernel (one with a backlog of 0 on Linux).
  for (int i = 0; i < 16; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Kept even when the connect hangs, since closing a filler could free its place in the queue.
    fillers_.push_back(fd);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) continue;
    if (errno != EINPROGRESS) throw std::runtime_error("cannot fill the listener's queue");
    pollfd waiting{fd, POLLOUT, 0};
    // poll returning 0 means the handshake did not finish within 200 ms. With any other result the
    // next filler is tried, 16 at most.
    if (poll(&waiting, 1, 200) == 0) return;  // this one hangs: the queue is full
  }
  throw std::runtime_error("the listener's queue never filled");
}

DroppingListener::~DroppingListener() {
  for (const int fd : fillers_) close(fd);
  close(listenFd_);
}

std::string DroppingListener::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace quorvel::testing
