// quorvel-standin: runs the block-status stand-in until interrupted.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <iostream>
#include <string>

#include "tools/standin_server.h"
#include "tools/standin_shapes.h"

namespace {

constexpr const char* kUsage = R"(Usage: quorvel-standin [options]

A local stand-in for the block-status service, listening on 127.0.0.1 only
(HTTP/1.1, keep-alive). It answers GET /4hq8tvwd/wxcheck?url=<domain> with a
UTF-8 body holding "域名正常" (normal) or "域名被封" (blocked); any other path
gets 404. The domain is everything after "url=", percent-decoded.

Point the tool at it with
  QUORVEL_CHECK_URL_PREFIX=http://127.0.0.1:<port>/4hq8tvwd/wxcheck?url=

Options:
  --port N          port to listen on; 0 (default) picks a free one
  --block NAME      report NAME as blocked (repeatable; exact bytes)
  --block-file F    report every line of F as blocked
  --block-every N   also block a domain when its FNV-1a hash is divisible
                    by N (default 3, so about a third; 0: only listed names)
  --delay-ms N      wait N milliseconds before each answer (default 0)
  --record F        append every received domain to F, one per line
  --shape NAME      answer as another kind of service does: text (the
                    above; default), json, rate-limit, key-header,
                    key-query, not-normal, login, recharge, redirect-login
                    or post-json (tools/standin_shapes.h describes each)
  --key K           the API key the key-header and key-query shapes expect
  --rate N          requests per second the rate-limit shape answers
                    (default 10); past it the answer says so in its body
  --help            print this text

On start it prints one line, "listening on 127.0.0.1:<port>", on standard
output, and serves until it receives SIGINT or SIGTERM.
)";

// Ends the process with status 2, so code after a failed check can rely on the check having
// passed.
[[noreturn]] void Usage(const std::string& problem) {
  std::cerr << "quorvel-standin: " << problem << "\n(see --help)\n";
  std::exit(2);
}

int ParseCount(const std::string& text, const std::string& option) {
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  // strtol stops at the first character it cannot use, so "12x" leaves end at "x" and is rejected.
  // The upper bound keeps the result within int and also catches the LONG_MAX that strtol returns
  // on overflow.
  if (text.empty() || *end != '\0' || value < 0 || value > 1'000'000'000) {
    Usage(option + " needs a non-negative number, not \"" + text + "\"");
  }
  return static_cast<int>(value);
}

}  // namespace

// Options are read from left to right: a repeated single-value option keeps its last value, while
// blocked names add up. The exit status is 0 after help or a stop signal, 1 when the server cannot
// start and 2 for bad arguments.
int main(int argc, char** argv) {
  quorvel::standin::ServerOptions options;
  std::optional<quorvel::standin::ShapeOptions> shape;
  // Creates the shape options on first use, so an optional still empty after parsing means no
  // shape option was given. A lone --key or --rate is enough to fill it, with the default shape.
  auto shaped = [&shape]() -> quorvel::standin::ShapeOptions& {
    if (!shape) shape.emplace();
    return *shape;
  };
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      std::cout << kUsage;
      return 0;
    }
    // Past this point an option takes the next argument whatever it looks like, so "--port --help"
    // fails as a bad number instead of printing the help.
    if (i + 1 >= argc) Usage("unknown option or missing value: " + option);
    std::string value = argv[++i];
    if (option == "--port") {
      options.port = ParseCount(value, option);
      if (options.port > 65535) Usage("--port must be at most 65535");
    } else if (option == "--block") {
      options.rule.blocked.insert(value);
    } else if (option == "--block-file") {
      std::ifstream in(value, std::ios::binary);
      if (!in) Usage("cannot read " + value);
      for (std::string line; std::getline(in, line);) {
        // Drops the carriage return that getline leaves on CRLF lines; names are matched byte for
        // byte, so it would otherwise become part of the name.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) options.rule.blocked.insert(line);
      }
    } else if (option == "--block-every") {
      options.rule.blockEvery = ParseCount(value, option);
    } else if (option == "--delay-ms") {
      options.delay = std::chrono::milliseconds(ParseCount(value, option));
    } else if (option == "--record") {
      options.recordFile = value;
    } else if (option == "--shape") {
      const auto named = quorvel::standin::ShapeNamed(value);
      if (!named) Usage("--shape must be one of " + quorvel::standin::ShapeNames());
      shaped().shape = *named;
    } else if (option == "--key") {
      shaped().key = value;
    } else if (option == "--rate") {
      shaped().ratePerSecond = ParseCount(value, option);
      if (shaped().ratePerSecond == 0) Usage("--rate must be at least 1");
    } else {
      Usage("unknown option: " + option);
    }
  }

  if (shape) {
    // Copied only after the loop, so blocking options count even when they follow --shape on the
    // command line.
    shape->rule = options.rule;
    options.handle = quorvel::standin::ShapeHandler(*shape);
  }

  // Block the stop signals before any thread starts, then wait for one.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // New threads inherit this mask, so a stop signal stays pending for sigwait instead of ending
  // the process by its default action.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  quorvel::standin::Server server(std::move(options));
  std::string error;
  if (!server.Start(&error)) {
    std::cerr << "quorvel-standin: " << error << "\n";
    return 1;
  }
  // Printed only after Start has succeeded, with the port taken from the server because the
  // requested one may be 0.
  std::printf("listening on 127.0.0.1:%d\n", server.Port());
  // Output to a pipe is usually held in a buffer, and a script waiting for this line would not see
  // it while the server runs.
  std::fflush(stdout);
  int received = 0;
  // Also returns at once for a signal that arrived during startup, and lets Stop run as ordinary
  // code, not inside a signal handler.
  sigwait(&stopSignals, &received);
  server.Stop();
  return 0;
}
