/*
 * Provides the peers and files that web tests need on the local machine. RawServer accepts
 * connections on one thread and runs the handler for each on another, passing a RawConnection that
 * splits the stream into requests and reports received bytes back to the server's shared record.
 * The certificate maker and TinyProxy drive outside programs inside temporary folders and remove
 * those folders afterwards. TinyProxy picks its port with FreePort, starts the process and counts
 * as running only once WaitForPort has connected to it.
 */
#include "tests/web/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quorvel::testing {
namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

std::string MakeTempDir() {
  // mkdtemp replaces the six X characters in place, so this must be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/quorvel-web-XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (dir == nullptr) throw std::runtime_error("mkdtemp failed");
  return dir;
}

}  // namespace

int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = Loopback(0);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// Tries a real connect about every 20 ms, so a listener sees one extra connection that closes at
// once. A timeout of 0 returns false without trying.
bool WaitForPort(int port, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = Loopback(port);
    const bool up = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (up) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// ---- RawServer -------------------------------------------------------------

std::string RawConnection::ReadRequest() {
  char buffer[4096];
  // pending_ may already hold a whole head, left over when an earlier recv brought more than one
  // request.
  auto headEnd = pending_.find("\r\n\r\n");
  while (headEnd == std::string::npos) {
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return "";
    server_->Record(std::string_view(buffer, static_cast<size_t>(n)));
    pending_.append(buffer, static_cast<size_t>(n));
    headEnd = pending_.find("\r\n\r\n");
  }
  size_t bodyLength = 0;
  std::string head = pending_.substr(0, headEnd + 4);
  // Lower-casing keeps every offset, so a position found in lower is also valid in head.
  std::string lower = head;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (const auto at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
    // 17 is the length of CRLF plus "content-length:". strtoul skips the blanks before the number
    // and stops at the CR.
    bodyLength = std::strtoul(head.c_str() + at + 17, nullptr, 10);
  }
  const size_t total = headEnd + 4 + bodyLength;
  while (pending_.size() < total) {
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    // A peer that closes in the middle of the body yields the shorter request, not "".
    if (n <= 0) break;
    server_->Record(std::string_view(buffer, static_cast<size_t>(n)));
    pending_.append(buffer, static_cast<size_t>(n));
  }
  std::string request = pending_.substr(0, std::min(total, pending_.size()));
  pending_.erase(0, request.size());
  return request;
}

void RawConnection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // A failed send is dropped silently; a handler notices the lost peer when its next ReadRequest
    // returns "".
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void RawConnection::Reset() {
  // Linger on with a time of 0 makes close send a reset and discard unsent data. That close comes
  // when the handler returns, so bytes sent just before may never arrive.
  linger hard{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  shutdown(fd_, SHUT_RD);
}

RawServer::RawServer(Handler handler) : handler_(std::move(handler)) {
  listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address = Loopback(0);
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listenFd_, 64) != 0) {
    throw std::runtime_error("cannot listen on loopback");
  }
  socklen_t length = sizeof address;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

RawServer::~RawServer() {
  stopping_ = true;
  shutdown(listenFd_, SHUT_RDWR);
  // Once the accept thread has ended, threads_ no longer changes and can be walked below without
  // the lock.
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    // Wakes handlers blocked in recv or send. The lock is released before the joins because each
    // connection thread needs it to take its descriptor off the list.
    for (const int fd : openFds_) shutdown(fd, SHUT_RDWR);
  }
  for (std::thread& thread : threads_) thread.join();
  close(listenFd_);
}

void RawServer::AcceptLoop() {
  while (!stopping_) {
    const int fd = accept(listenFd_, nullptr, nullptr);
    if (fd < 0) return;
    ++connections_;
    std::lock_guard lock(mutex_);
    openFds_.push_back(fd);
    threads_.emplace_back([this, fd] {
      RawConnection connection(fd, this);
      handler_(connection);
      {
        std::lock_guard inner(mutex_);
        // Taken off the list before the close, so the destructor never shuts down a number that is
        // already in use elsewhere.
        std::erase(openFds_, fd);
      }
      close(fd);
    });
  }
}

void RawServer::Record(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  received_.append(bytes);
}

std::string RawServer::Received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

// The handler owns its copy of response and ends when ReadRequest returns "", that is, when the
// peer has closed or the server is stopping.
RawServer::Handler AnswerEach(std::string response) {
  return [response = std::move(response)](RawConnection& connection) {
    while (!connection.ReadRequest().empty()) connection.Send(response);
  };
}

// Each line in headerLines must end with CRLF; statusLine must not. "HTTP/1.1 200 OK", "X: 1\r\n"
// and "hi" give those two lines, "Content-Length: 2", an empty line and hi.
std::string HttpResponse(std::string_view statusLine, std::string_view headerLines, std::string_view body) {
  std::string out(statusLine);
  out += "\r\n";
  out += headerLines;
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  out += body;
  return out;
}

// ---- Certificates ----------------------------------------------------------

const TestCertificates& MakeTestCertificates() {
  // A static local is initialised once even with several threads calling. If the lambda throws,
  // the next call tries again.
  static const TestCertificates certificates = [] {
    const std::string dir = MakeTempDir();
    TestCertificates made{dir + "/ca.pem", dir + "/server.pem", dir + "/server.key"};
    // Clients that check the name look at this extension, so it lists both the address and
    // localhost.
    std::ofstream(dir + "/san.ext") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
    const std::string script =
        "cd " + dir + " && "
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem -days 2 "
        "-subj '/CN=Quorvel Test CA' && "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr -subj '/CN=127.0.0.1' && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem "
        "-days 2 -extfile san.ext";
    // The parentheses make the redirection cover the whole chain of commands, not just the last
    // one.
    if (std::system(("(" + script + ") >/dev/null 2>&1").c_str()) != 0) {
      throw std::runtime_error("openssl could not make the test certificates");
    }
    // Static because a function given to atexit cannot capture. It is constructed before the
    // registration, so it is destroyed only after the handler has run.
    static std::string madeDir;
    madeDir = dir;
    std::atexit([] { std::system(("rm -rf " + madeDir).c_str()); });
    return made;
  }();
  return certificates;
}

// ---- tinyproxy -------------------------------------------------------------

TinyProxy::TinyProxy() : dir_(MakeTempDir()) {
  port_ = FreePort();
  const std::string config = dir_ + "/tinyproxy.conf";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the fork.
  std::ofstream(config) << "Port " << port_ << "\n"
                        << "Listen 127.0.0.1\n"
                           "Timeout 30\n"
                           "MaxClients 20\n"
                           "Allow 127.0.0.1\n"
                           "LogLevel Info\n";
  const std::string log = dir_ + "/tinyproxy.log";
  pid_ = fork();
  if (pid_ == 0) {
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    execl("/usr/bin/tinyproxy", "tinyproxy", "-d", "-c", config.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit skips the atexit handlers copied from the parent, one
    // of which may delete the parent's certificate folder.
    _exit(127);
  }
  if (pid_ < 0 || !WaitForPort(port_, 5000)) {
    if (pid_ > 0) kill(pid_, SIGTERM), waitpid(pid_, nullptr, 0);
    // A failed start does not throw; Running() then returns false and the test can decide what to
    // do.
    pid_ = -1;
  }
}

TinyProxy::~TinyProxy() {
  // The check matters: kill with a pid of -1 would signal every process the user may signal.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  std::system(("rm -rf " + dir_).c_str());
}

std::string TinyProxy::Log() const {
  std::ifstream in(dir_ + "/tinyproxy.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace quorvel::testing
