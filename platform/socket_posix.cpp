/*
 * Carries a server from listening socket to closed connection, with a pipe beside it to stop the
 * waiting thread. That thread loops over WaitForConnection and AcceptConnection, then uses Receive
 * and SendAll on what it accepted, while another thread may call SignalWake. The wake byte is
 * never read back, so once signalled a Wake stays signalled until it is closed and opened anew.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvel::platform {

Socket ListenOnLoopback(int port, int* boundPort, std::string* error) {
  // The message is built before close, which could overwrite errno.
  auto fail = [&](const char* what, int fd) {
    if (error != nullptr) *error = std::string(what) + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return kNoSocket;
  };
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket", fd);
  // Set before bind, so a restarted server can take its port again while old connections linger in
  // TIME_WAIT.
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return fail("bind 127.0.0.1", fd);
  if (::listen(fd, 128) != 0) return fail("listen", fd);
  // With port 0 the system chooses the number during bind, so it has to be read back.
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  if (boundPort != nullptr) *boundPort = ntohs(address.sin_port);
  return fd;
}

Socket AcceptConnection(Socket listener) {
  const int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return kNoSocket;
  int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  return fd;
}

long Receive(Socket socket, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::recv(static_cast<int>(socket), buffer, size, 0);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

bool SendAll(Socket socket, std::string_view data) {
  while (!data.empty()) {
    // send may take only part: of 10000 bytes it might accept 4096, and the next round offers the
    // remaining 5904.
    const ssize_t n = ::send(static_cast<int>(socket), data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The descriptor stays open, so CloseSocket is still needed afterwards.
void ShutdownSocket(Socket socket) { ::shutdown(static_cast<int>(socket), SHUT_RDWR); }
void CloseSocket(Socket socket) {
  if (socket != kNoSocket) ::close(static_cast<int>(socket));
}

// A pipe: the sender end is written, the receiver end polled.
bool OpenWake(Wake* wake, std::string* error) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    if (error != nullptr) *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  // Filled in only on success; a failed call leaves the Wake as it was.
  wake->receiver = ends[0];
  wake->sender = ends[1];
  return true;
}

void SignalWake(const Wake& wake) {
  const char byte = 0;
  [[maybe_unused]] const ssize_t ignored = ::write(static_cast<int>(wake.sender), &byte, 1);
}

void CloseWake(Wake* wake) {
  CloseSocket(wake->receiver);
  CloseSocket(wake->sender);
  // Makes a second CloseWake do nothing, instead of closing descriptors that may have been reused.
  wake->receiver = wake->sender = kNoSocket;
}

Waited WaitForConnection(Socket listener, const Wake& wake) {
  pollfd fds[2] = {{static_cast<int>(listener), POLLIN, 0}, {static_cast<int>(wake.receiver), POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return Waited::kFailed;
    }
    // Checked first, so a stop request wins over a connection that is waiting at the same moment.
    if (fds[1].revents != 0) return Waited::kWoken;
    if ((fds[0].revents & POLLIN) != 0) return Waited::kConnection;
  }
}

}  // namespace quorvel::platform
