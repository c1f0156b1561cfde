#pragma once
// Real peers on 127.0.0.1 for the web tests: a raw socket server that
// records every byte it receives and answers however a test wants (also in
// ways no HTTP library would), a test certificate authority made with the
// openssl tool, and a tinyproxy process on a free port.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quorvel::testing {

// One accepted connection of a RawServer.
class RawConnection {
 public:
  explicit RawConnection(int fd, class RawServer* server) : fd_(fd), server_(server) {}
  // Reads one request: the head up to the empty line and as many body bytes
  // as its Content-Length names. "" when the peer closed first.
  std::string ReadRequest();
  void Send(std::string_view bytes);
  // Ends the connection with a TCP reset instead of an orderly close.
  void Reset();
  int Fd() const { return fd_; }

 private:
  int fd_;
  RawServer* server_;
  std::string pending_;
};

class RawServer {
 public:
  using Handler = std::function<void(RawConnection&)>;
  // Listens on a free loopback port; each connection runs handler on its own
  // thread and is closed when the handler returns.
  explicit RawServer(Handler handler);
  ~RawServer();
  int Port() const { return port_; }
  // Everything any connection has read so far, in arrival order.
  std::string Received() const;
  int Connections() const { return connections_; }

 private:
  friend class RawConnection;
  void Record(std::string_view bytes);
  void AcceptLoop();

  Handler handler_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::string received_;
  std::vector<int> openFds_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

// A handler that answers every request on the connection with response,
// keeping the connection open for the next one.
RawServer::Handler AnswerEach(std::string response);

// A fixed answer with a Content-Length computed from body.
std::string HttpResponse(std::string_view statusLine, std::string_view headerLines, std::string_view body);

// Certificates made once per process in a temporary folder.
struct TestCertificates {
  std::string caFile;      // the authority that signed the server certificate
  std::string certFile;    // for 127.0.0.1 and localhost
  std::string keyFile;
};
const TestCertificates& MakeTestCertificates();

// tinyproxy in the foreground on a free loopback port, ended in the destructor.
class TinyProxy {
 public:
  TinyProxy();
  ~TinyProxy();
  int Port() const { return port_; }
  bool Running() const { return pid_ > 0; }
  std::string Log() const;

 private:
  int port_ = 0;
  int pid_ = -1;
  std::string dir_;
};

// A port nothing listens on right now.
int FreePort();
// Waits up to timeoutMs for a TCP listener on port.
bool WaitForPort(int port, int timeoutMs);

}  // namespace quorvel::testing
