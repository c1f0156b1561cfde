/*
 * Accepts loopback connections on one background thread and hands each to its own detached worker,
 * which reads requests in turn, gets a reply for each and sends it. The reply comes from
 * options_.handle when that is set, otherwise from Respond, which decodes the domain and applies
 * the answer callback or the VerdictRule. Workers share the received list, the record file, the
 * open sockets and the worker count under mutex_; the counters and the stop flag are atomic. Stop
 * unwinds in a fixed order: accepting thread, workers, then the handles they used.
 */
#include "tools/standin_server.h"

#include <cerrno>
#include <cstring>

namespace quorvel::standin {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string ReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 429: return "Too Many Requests";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Tested before each read while the blank line is still missing, so the buffer can pass this by up
// to one chunk.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

}  // namespace

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The bound keeps both digits inside the text: "%41" gives 4 * 16 + 1 = 65, "A", while a
    // trailing "%4" is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      // With the loop's own ++i this skips the whole sequence. Output is not decoded again, so
      // "%2541" becomes "%41".
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::uint64_t DomainHash(std::string_view domain) {
  std::uint64_t hash = 14695981039346656037ull;
  // Unsigned bytes keep values above 0x7F from being sign-extended into the XOR; the
  // multiplication wraps modulo 2^64, as FNV-1a requires.
  for (unsigned char c : domain) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

bool VerdictRule::IsBlocked(std::string_view domain) const {
  if (blocked.count(std::string(domain)) != 0) return true;
  // The test for > 0 comes first and prevents a modulo by zero. With blockEvery 1 every domain is
  // blocked; with 0 only the listed ones are.
  return blockEvery > 0 && DomainHash(domain) % static_cast<std::uint64_t>(blockEvery) == 0;
}

std::string VerdictBody(bool normal) {
  return normal ? "{\"code\":0,\"msg\":\"域名正常\"}" : "{\"code\":1,\"msg\":\"域名被封\"}";
}

Server::Server(ServerOptions options) : options_(std::move(options)) {}

Server::~Server() { Stop(); }

bool Server::Start(std::string* error) {
  listener_ = platform::ListenOnLoopback(options_.port, &port_, error);
  if (listener_ == platform::kNoSocket) return false;
  // Undoes what Start has opened so far and leaves listener_ at kNoSocket. The accepting thread
  // starts last, so no failure path has to join it.
  auto fail = [&](const std::string& what) {
    if (error != nullptr) *error = what;
    platform::CloseSocket(listener_);
    listener_ = platform::kNoSocket;
    platform::CloseWake(&wake_);
    return false;
  };
  if (!platform::OpenWake(&wake_, error)) return fail(error != nullptr ? *error : "");
  if (!options_.recordFile.empty()) {
    // Append mode keeps the domains of earlier runs.
    record_ = std::fopen(options_.recordFile.c_str(), "ab");
    if (record_ == nullptr) return fail("open " + options_.recordFile + ": " + std::strerror(errno));
  }
  stopping_ = false;
  acceptThread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void Server::Stop() {
  // Makes a second Stop, or one without a successful Start, do nothing; the destructor relies on
  // this.
  if (!acceptThread_.joinable()) return;
  stopping_ = true;
  platform::SignalWake(wake_);
  // Joined before the sockets are walked, so no new connection can be added behind the loop below.
  acceptThread_.join();
  {
    std::unique_lock lock(mutex_);
    // Shut down, not closed: each worker closes its own socket when Serve returns.
    for (platform::Socket connection : openConnections_) platform::ShutdownSocket(connection);
    // The wait releases mutex_, which workers need to sign off. A worker sleeping in
    // options_.delay finishes its sleep first. The record file is closed only after this, because
    // Record may still be writing.
    workersDone_.wait(lock, [this] { return activeWorkers_ == 0; });
  }
  platform::CloseSocket(listener_);
  listener_ = platform::kNoSocket;
  platform::CloseWake(&wake_);
  if (record_ != nullptr) std::fclose(record_);
  record_ = nullptr;
}

std::vector<std::string> Server::Received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

void Server::ClearReceived() {
  std::lock_guard lock(mutex_);
  received_.clear();
}

void Server::AcceptLoop() {
  while (!stopping_) {
    const platform::Waited waited = platform::WaitForConnection(listener_, wake_);
    // Any result other than a connection ends the loop, the wake signal from Stop included.
    if (waited != platform::Waited::kConnection) return;
    const platform::Socket fd = platform::AcceptConnection(listener_);
    if (fd == platform::kNoSocket) continue;
    ++connections_;
    std::lock_guard lock(mutex_);
    openConnections_.insert(fd);
    // Counted here and not in the worker, so Stop cannot see zero while a new thread has yet to
    // run.
    ++activeWorkers_;
    // Detached: a finished connection must not keep its thread's resources
    // until shutdown, since a client may open one connection per request.
    std::thread([this, fd] {
      Serve(fd);
      std::lock_guard workerLock(mutex_);
      // Erased before closing, under the mutex, so Stop never shuts down a descriptor number the
      // system may have given out again.
      openConnections_.erase(fd);
      platform::CloseSocket(fd);
      // Notifying with the mutex held keeps Stop, and so the destructor, from going on before
      // notify_all has returned.
      if (--activeWorkers_ == 0) workersDone_.notify_all();
    }).detach();
  }
}

std::string Request::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoringCase(key, name)) return value;
  }
  return {};
}

void Server::Record(const std::string& domain) {
  std::lock_guard lock(mutex_);
  received_.push_back(domain);
  if (record_ != nullptr) {
    std::fwrite(domain.data(), 1, domain.size(), record_);
    std::fputc('\n', record_);
    // Flushed per domain so the file can be read while the server runs.
    std::fflush(record_);
  }
}

std::string Server::Respond(std::string_view target, bool* found) {
  std::string_view path = target, query;
  if (std::size_t mark = target.find('?'); mark != std::string_view::npos) {
    path = target.substr(0, mark);
    query = target.substr(mark + 1);
  }
  *found = path == kCheckPath && query.substr(0, 4) == "url=";
  if (!*found) return "not found\n";
  // Everything after "url=" is the domain: it is the last parameter, and a
  // domain may itself hold "&" or "=".
  std::string domain = PercentDecode(query.substr(4));
  Record(domain);
  // Runs on the connection's thread without mutex_, so the callback may be called by several
  // threads at once.
  if (options_.answer) return options_.answer(domain);
  return VerdictBody(!options_.rule.IsBlocked(domain));
}

void Server::Serve(platform::Socket fd) {
  std::string buffer;
  char chunk[16384];
  for (;;) {
    std::size_t headerEnd;
    // Searches the whole buffer each time, so a terminator split across two reads is found. Bytes
    // left from the previous request are tried before reading more.
    while ((headerEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (buffer.size() > kMaxHeaderBytes) return;
      const long n = platform::Receive(fd, chunk, sizeof chunk);
      if (n <= 0) return;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    std::string_view head(buffer.data(), headerEnd);
    std::size_t lineEnd = head.find("\r\n");
    std::string_view requestLine = head.substr(0, lineEnd);
    std::size_t firstBlank = requestLine.find(' ');
    std::size_t lastBlank = requestLine.rfind(' ');
    // Two separate blanks are needed: "GET /" has one, so both searches find the same place and
    // the answer is 400.
    if (firstBlank == std::string_view::npos || lastBlank == firstBlank) {
      platform::SendAll(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    std::string_view method = requestLine.substr(0, firstBlank);
    std::string target(requestLine.substr(firstBlank + 1, lastBlank - firstBlank - 1));
    std::string_view version = requestLine.substr(lastBlank + 1);
    // HTTP/1.1 connections persist by default, others close; a Connection header below can
    // overturn either.
    bool keepAlive = version == "HTTP/1.1";
    std::size_t contentLength = 0;
    Request request;
    request.method = std::string(method);
    request.target = target;
    // A request without headers has no line break in head, and npos + 2 would wrap round to 1.
    std::string_view rest = lineEnd == std::string_view::npos ? "" : head.substr(lineEnd + 2);
    while (!rest.empty()) {
      std::size_t end = rest.find("\r\n");
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? "" : rest.substr(end + 2);
      std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      std::string_view name = line.substr(0, colon);
      std::string_view value = TrimBlanks(line.substr(colon + 1));
      request.headers.emplace_back(std::string(name), std::string(value));
      if (EqualsIgnoringCase(name, "Connection")) {
        if (EqualsIgnoringCase(value, "close")) keepAlive = false;
        if (EqualsIgnoringCase(value, "keep-alive")) keepAlive = true;
      } else if (EqualsIgnoringCase(name, "Content-Length")) {
        contentLength = std::strtoul(std::string(value).c_str(), nullptr, 10);
      }
    }
    buffer.erase(0, headerEnd + 4);
    // A body is not expected, but one that comes must not be read as the next request.
    while (buffer.size() < contentLength) {
      const long n = platform::Receive(fd, chunk, sizeof chunk);
      if (n <= 0) return;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    request.body = buffer.substr(0, contentLength);
    // What remains is the start of the next request, which the outer loop takes up.
    buffer.erase(0, contentLength);

    Reply reply;
    if (options_.handle) {
      reply = options_.handle(request);
      if (!reply.domain.empty()) Record(reply.domain);
    } else {
      bool found = false;
      reply.body = Respond(target, &found);
      if (!found) reply = {.status = 404, .contentType = "text/plain", .extraHeaders = "", .body = reply.body, .domain = ""};
    }
    const std::string& body = reply.body;
    // Counted before the delay, so RequestCount can include an answer not yet sent.
    ++requests_;
    if (options_.delay.count() > 0) std::this_thread::sleep_for(options_.delay);
    if (stopping_) return;
    std::string response = "HTTP/1.1 " + std::to_string(reply.status) + " " + ReasonPhrase(reply.status) + "\r\n";
    response += "Content-Type: " + reply.contentType + "\r\n" + reply.extraHeaders;
    // Counts bytes, not characters; on a kept connection the client finds the end of the body by
    // it.
    response += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    response += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    if (method != "HEAD") response += body;
    if (!platform::SendAll(fd, response) || !keepAlive) return;
  }
}

}  // namespace quorvel::standin
