// The status-query stage against the local stand-in, through RunStatusQuery
// (the query engine under the window's run), beside curl fetching the same
// URLs in the same run:
//
//  - an instant stand-in: one request at a time and 4 in flight, beside one
//    curl process over one kept-alive connection;
//  - a stand-in that answers each request after --delay-ms (default 100, a
//    realistic remote service): 16 in flight beside one
//    `curl --parallel --parallel-max 16` process, and one at a time over
//    --serial-count candidates (default 200), scaled per candidate;
//  - interval_ms = 50 with 8 in flight: the rate the stand-in sees.
//
// Usage: check_query_bench [--work DIR] [--rounds N] [--delay-ms N]
//                          [--delayed-count N] [--serial-count N] [--interval-count N] [counts...]
// counts are the instant runs' candidate counts (default 20000); a delayed
// or interval count of 0 leaves those runs out.

#include <algorithm>
#include <memory>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/check/bench_util.h"
#include "check/check_run.h"
#include "check/interfaces.h"
#include "check/memory_controls.h"
#include "check/status_query.h"
#include "text/encoding.h"
#include "tools/standin_server.h"

namespace {

using namespace quorvel;
using namespace quorvel::bench;

struct Pool {
  std::string box;     // the candidate box
  std::string config;  // a curl config file of the same URLs
  int normal = 0;
};

Pool MakePool(int count, const std::string& prefix, const standin::VerdictRule& rule, std::uint64_t seed) {
  Random random(seed);
  Pool pool;
  for (int i = 0; i < count; ++i) {
    std::string name = "n" + std::to_string(random.Next() % 100000000) + ".com";
    pool.box += name + "\r\n";
    pool.config += "url = \"" + prefix + name + "\"\n";
    pool.normal += !rule.IsBlocked(name);
  }
  return pool;
}

Interface Parallel(const std::string& prefix, int parallel) {
  Interface made = BuiltInInterface();
  made.name = "parallel " + std::to_string(parallel);
  made.prefix = prefix;
  made.parallel = parallel;
  return made;
}

// A stand-in of its own for each kind of run, so the connections it accepts
// are that run's alone (the client keeps connections alive between runs).
std::unique_ptr<standin::Server> StartStandin(standin::ServerOptions options) {
  auto server = std::make_unique<standin::Server>(std::move(options));
  std::string error;
  if (!server->Start(&error)) {
    std::fprintf(stderr, "stand-in: %s\n", error.c_str());
    std::exit(1);
  }
  return server;
}

struct Timed {
  double seconds = 1e9;
  long connections = -1;  // connections opened by the first round
};

// One RunStatusQuery of pool over the interface at index; false when the
// result box is not what the stand-in's verdicts make it.
bool RunOurs(const Pool& pool, int index, standin::Server& server, Timed* best) {
  MemoryControls window;
  window.texts[std::string(kCandidateBox)] = pool.box;
  window.indexes[std::string(kInterfaceList)] = index;
  const long before = server.ConnectionCount();
  const auto start = std::chrono::steady_clock::now();
  RunStatusQuery(window);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  best->seconds = std::min(best->seconds, seconds);
  if (best->connections < 0) best->connections = server.ConnectionCount() - before;
  int listed = 0;
  for (char c : window.texts[std::string(kResultBox)]) listed += c == '\n';
  return listed == pool.normal && window.reports.empty();
}

bool RunCurl(const std::string& command, standin::Server& server, Timed* best) {
  const long before = server.ConnectionCount();
  const Measured measured = RunShell(command);
  best->seconds = std::min(best->seconds, measured.seconds);
  if (best->connections < 0) best->connections = server.ConnectionCount() - before;
  return measured.exitCode == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string work = "/tmp/quorvel-check-bench";
  std::vector<int> counts;
  int rounds = 3, delayMs = 100, delayedCount = 1000, serialCount = 200, intervalCount = 100;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--work" && hasValue) {
      work = argv[++i];
    } else if (arg == "--rounds" && hasValue) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--delay-ms" && hasValue) {
      delayMs = std::atoi(argv[++i]);
    } else if (arg == "--delayed-count" && hasValue) {
      delayedCount = std::atoi(argv[++i]);
    } else if (arg == "--interval-count" && hasValue) {
      intervalCount = std::atoi(argv[++i]);
    } else if (arg == "--serial-count" && hasValue) {
      serialCount = std::max(1, std::atoi(argv[++i]));
    } else {
      counts.push_back(std::atoi(arg.c_str()));
    }
  }
  if (counts.empty()) counts = {20000};
  if (RunShell("mkdir -p '" + work + "'").exitCode != 0) return 1;
  bool allRight = true;

  // ---- The instant stand-in ----
  {
    const standin::VerdictRule rule;  // a third of the names blocked, by hash
    std::printf("Instant stand-in (best of %d; connections: opened by the first round, later rounds reuse them):\n\n",
                rounds);
    std::printf("| candidates | ours, 1 in flight | ours, 4 in flight | curl, one kept-alive connection |"
                " 1 in flight / curl | 4 in flight / curl |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|\n");
    for (int count : counts) {
      auto serialServer = StartStandin({});
      auto fourServer = StartStandin({});
      auto curlServer = StartStandin({});
      SetActiveInterfaces({Parallel(serialServer->CheckUrlPrefix(), 1), Parallel(fourServer->CheckUrlPrefix(), 4)});
      // The same names for every run; only the server's port differs.
      const Pool serialPool = MakePool(count, serialServer->CheckUrlPrefix(), rule, 11);
      const Pool fourPool = MakePool(count, fourServer->CheckUrlPrefix(), rule, 11);
      const Pool curlPool = MakePool(count, curlServer->CheckUrlPrefix(), rule, 11);
      WriteFile(work + "/urls.cfg", curlPool.config);
      Timed serial, four, curl;
      for (int round = 0; round < rounds; ++round) {
        allRight = RunOurs(serialPool, 0, *serialServer, &serial) && allRight;
        allRight = RunOurs(fourPool, 1, *fourServer, &four) && allRight;
        allRight = RunCurl("curl -s -K '" + work + "/urls.cfg' > /dev/null 2>&1", *curlServer, &curl) && allRight;
      }
      std::printf("| %d | %.0f /s (%ld conn.) | %.0f /s (%ld conn.) | %.0f /s (%ld conn.) | %.2fx | %.2fx |\n", count,
                  count / serial.seconds, serial.connections, count / four.seconds, four.connections,
                  count / curl.seconds, curl.connections, curl.seconds / serial.seconds, curl.seconds / four.seconds);
      std::fflush(stdout);
    }
  }

  // ---- A stand-in that takes its time ----
  if (delayedCount > 0) {
    const standin::VerdictRule rule;
    auto slow = [&] {
      standin::ServerOptions options;
      options.delay = std::chrono::milliseconds(delayMs);
      return StartStandin(std::move(options));
    };
    auto sixteenServer = slow();
    auto serialServer = slow();
    auto curlServer = slow();
    SetActiveInterfaces({Parallel(serialServer->CheckUrlPrefix(), 1), Parallel(sixteenServer->CheckUrlPrefix(), 16)});
    const Pool pool = MakePool(delayedCount, sixteenServer->CheckUrlPrefix(), rule, 13);
    const Pool curlPool = MakePool(delayedCount, curlServer->CheckUrlPrefix(), rule, 13);
    const Pool serialPool = MakePool(serialCount, serialServer->CheckUrlPrefix(), rule, 13);
    WriteFile(work + "/delayed.cfg", curlPool.config);
    Timed sixteen, curl, serial;
    // The one-at-a-time run takes long; one round of it is enough to see its rate.
    allRight = RunOurs(serialPool, 0, *serialServer, &serial) && allRight;
    for (int round = 0; round < rounds; ++round) {
      allRight = RunOurs(pool, 1, *sixteenServer, &sixteen) && allRight;
      allRight = RunCurl("curl -s --parallel --parallel-max 16 -K '" + work + "/delayed.cfg' > /dev/null 2>&1",
                         *curlServer, &curl) &&
                 allRight;
    }
    const double sixteenRate = delayedCount / sixteen.seconds;
    const double curlRate = delayedCount / curl.seconds;
    const double serialRate = serialCount / serial.seconds;
    std::printf("\nStand-in answering after %d ms, %d candidates (best of %d; one at a time over the first %d of "
                "them, one round):\n\n",
                delayMs, delayedCount, rounds, serialCount);
    std::printf("| run | candidates/s | connections | 16 in flight vs this |\n|---|---:|---:|---:|\n");
    std::printf("| ours, 16 in flight | %.1f | %ld | 1.00x |\n", sixteenRate, sixteen.connections);
    std::printf("| curl --parallel --parallel-max 16 | %.1f | %ld | %.2fx |\n", curlRate, curl.connections,
                sixteenRate / curlRate);
    std::printf("| ours, 1 in flight | %.1f | %ld | %.2fx |\n", serialRate, serial.connections,
                sixteenRate / serialRate);
    std::fflush(stdout);
  }

  // ---- The interval, measured where the requests arrive ----
  if (intervalCount > 0) {
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    standin::ServerOptions options;
    options.answer = [&](const std::string& domain) {
      std::lock_guard lock(mutex);
      arrivals.push_back(std::chrono::steady_clock::now());
      return standin::VerdictBody(!standin::VerdictRule().IsBlocked(domain));
    };
    auto server = StartStandin(std::move(options));
    Interface spaced = Parallel(server->CheckUrlPrefix(), 8);
    spaced.interval = std::chrono::milliseconds(50);
    SetActiveInterfaces({spaced});
    const Pool pool = MakePool(intervalCount, server->CheckUrlPrefix(), standin::VerdictRule(), 19);
    Timed run;
    allRight = RunOurs(pool, 0, *server, &run) && allRight;
    const double span = std::chrono::duration<double>(arrivals.back() - arrivals.front()).count();
    double closest = 1e9;
    for (std::size_t i = 1; i < arrivals.size(); ++i) {
      closest = std::min(closest, std::chrono::duration<double>(arrivals[i] - arrivals[i - 1]).count());
    }
    std::printf("\ninterval_ms = 50, parallel = 8, %d candidates, instant stand-in: %.2f requests/s at the stand-in "
                "(closest two arrivals %.1f ms apart)\n",
                intervalCount, (arrivals.size() - 1) / span, closest * 1000);
  }

  if (!allRight) std::fprintf(stderr, "some run did not list what the stand-in reported normal\n");
  return allRight ? 0 : 1;
}
