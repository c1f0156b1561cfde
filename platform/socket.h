#pragma once
// TCP on loopback for the stand-in and the test servers: what differs
// between POSIX sockets and Winsock (handle type, closing, start-up, waking a
// thread that waits in accept) behind one set of routines.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel::platform {

// A descriptor on POSIX, a SOCKET on Windows.
using Socket = std::intptr_t;
inline constexpr Socket kNoSocket = -1;

// A listening socket on 127.0.0.1:port (0: a free port, put into *boundPort).
// kNoSocket with a message in *error when it cannot be had.
Socket ListenOnLoopback(int port, int* boundPort, std::string* error);

// The next connection, with Nagle's delay off; kNoSocket on failure.
Socket AcceptConnection(Socket listener);

// recv(): bytes read, 0 at the end, negative on error (never interrupted).
long Receive(Socket socket, char* buffer, std::size_t size);

// Sends everything; false when the peer has gone (no signal is raised).
bool SendAll(Socket socket, std::string_view data);

// Ends both directions, so a thread blocked reading it returns.
void ShutdownSocket(Socket socket);
void CloseSocket(Socket socket);

// Lets one thread wake another that waits for a connection.
struct Wake {
  Socket receiver = kNoSocket;
  Socket sender = kNoSocket;
};
bool OpenWake(Wake* wake, std::string* error);
void SignalWake(const Wake& wake);
void CloseWake(Wake* wake);

enum class Waited { kConnection, kWoken, kFailed };
// Blocks until the listener has a connection waiting or the wake is signalled.
Waited WaitForConnection(Socket listener, const Wake& wake);

}  // namespace quorvel::platform
