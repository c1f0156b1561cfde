#include "platform/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <mutex>
#include <set>

namespace quorvel::platform {
namespace {

// Winsock must be started once per process before the first socket.
void StartWinsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

std::string LastError(const char* what) { return std::string(what) + ": Winsock error " + std::to_string(WSAGetLastError()); }

SOCKET Raw(Socket socket) { return static_cast<SOCKET>(socket); }

// Sockets shut down for a stop. Winsock's shutdown() does not wake a recv()
// that another thread is blocked in, as it does elsewhere; Receive waits in
// short slices and looks here between them.
std::mutex shutMutex;
std::set<Socket> shutSockets;

bool IsShut(Socket socket) {
  std::lock_guard lock(shutMutex);
  return shutSockets.count(socket) != 0;
}

Socket Own(SOCKET socket) {
  if (socket == INVALID_SOCKET) return kNoSocket;
  // Not handed down to child processes, as SOCK_CLOEXEC does elsewhere.
  SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
  return static_cast<Socket>(socket);
}

}  // namespace

Socket ListenOnLoopback(int port, int* boundPort, std::string* error) {
  StartWinsock();
  auto fail = [&](const char* what, Socket socket) {
    if (error != nullptr) *error = LastError(what);
    CloseSocket(socket);
    return kNoSocket;
  };
  const Socket listener = Own(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (listener == kNoSocket) return fail("socket", listener);
  // Windows' SO_REUSEADDR would let another program take the port as well;
  // exclusive use is what the other systems give.
  BOOL yes = TRUE;
  ::setsockopt(Raw(listener), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<u_short>(port));
  if (::bind(Raw(listener), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return fail("bind 127.0.0.1", listener);
  }
  if (::listen(Raw(listener), 128) != 0) return fail("listen", listener);
  int length = sizeof address;
  ::getsockname(Raw(listener), reinterpret_cast<sockaddr*>(&address), &length);
  if (boundPort != nullptr) *boundPort = ntohs(address.sin_port);
  return listener;
}

Socket AcceptConnection(Socket listener) {
  const Socket socket = Own(::accept(Raw(listener), nullptr, nullptr));
  if (socket == kNoSocket) return kNoSocket;
  BOOL yes = TRUE;
  ::setsockopt(Raw(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
  return socket;
}

long Receive(Socket socket, char* buffer, std::size_t size) {
  for (;;) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(Raw(socket), &readable);
    timeval slice{0, 100 * 1000};
    const int ready = ::select(0, &readable, nullptr, nullptr, &slice);
    if (ready == SOCKET_ERROR) return -1;
    if (ready > 0) break;
    if (IsShut(socket)) return 0;
  }
  const int n = ::recv(Raw(socket), buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
  return n == SOCKET_ERROR ? -1 : n;
}

bool SendAll(Socket socket, std::string_view data) {
  while (!data.empty()) {
    const int n = ::send(Raw(socket), data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 30)), 0);
    if (n == SOCKET_ERROR || n == 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void ShutdownSocket(Socket socket) {
  {
    std::lock_guard lock(shutMutex);
    shutSockets.insert(socket);
  }
  ::shutdown(Raw(socket), SD_BOTH);
}

void CloseSocket(Socket socket) {
  if (socket == kNoSocket) return;
  {
    std::lock_guard lock(shutMutex);
    shutSockets.erase(socket);
  }
  ::closesocket(Raw(socket));
}

// Windows cannot poll a pipe together with a socket: the wake is a connected
// pair of loopback sockets instead.
bool OpenWake(Wake* wake, std::string* error) {
  int port = 0;
  const Socket listener = ListenOnLoopback(0, &port, error);
  if (listener == kNoSocket) return false;
  const Socket sender = Own(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<u_short>(port));
  if (sender == kNoSocket ||
      ::connect(Raw(sender), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (error != nullptr) *error = LastError("connect 127.0.0.1");
    CloseSocket(sender);
    CloseSocket(listener);
    return false;
  }
  const Socket receiver = Own(::accept(Raw(listener), nullptr, nullptr));
  CloseSocket(listener);
  if (receiver == kNoSocket) {
    if (error != nullptr) *error = LastError("accept");
    CloseSocket(sender);
    return false;
  }
  wake->receiver = receiver;
  wake->sender = sender;
  return true;
}

void SignalWake(const Wake& wake) { SendAll(wake.sender, std::string_view("\0", 1)); }

void CloseWake(Wake* wake) {
  CloseSocket(wake->receiver);
  CloseSocket(wake->sender);
  wake->receiver = wake->sender = kNoSocket;
}

Waited WaitForConnection(Socket listener, const Wake& wake) {
  // select() rather than WSAPoll: the older call is the one every Windows
  // release, and Wine, handles alike for a listening socket.
  for (;;) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(Raw(listener), &readable);
    FD_SET(Raw(wake.receiver), &readable);
    if (::select(0, &readable, nullptr, nullptr, nullptr) == SOCKET_ERROR) return Waited::kFailed;
    if (FD_ISSET(Raw(wake.receiver), &readable)) return Waited::kWoken;
    if (FD_ISSET(Raw(listener), &readable)) return Waited::kConnection;
  }
}

}  // namespace quorvel::platform
