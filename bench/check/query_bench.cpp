// The status-query stage against the local stand-in: candidates per second
// through RunStatusQuery (one FetchUrl per candidate), beside one curl
// process fetching the same URLs over one kept-alive connection.
//
// Usage: check_query_bench [--work DIR] [counts...]   (default 20000)

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/check/bench_util.h"
#include "check/check_run.h"
#include "check/memory_controls.h"
#include "check/status_query.h"
#include "tools/standin_server.h"

int main(int argc, char** argv) {
  using namespace quorvel;
  using namespace quorvel::bench;
  std::string work = "/tmp/quorvel-check-bench";
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--work" && i + 1 < argc) {
      work = argv[++i];
    } else {
      counts.push_back(std::atoi(arg.c_str()));
    }
  }
  if (counts.empty()) counts = {20000};
  if (RunShell("mkdir -p '" + work + "'").exitCode != 0) return 1;

  standin::ServerOptions options;  // a third of the names blocked, by hash
  const standin::VerdictRule rule = options.rule;
  standin::Server server(std::move(options));
  std::string error;
  if (!server.Start(&error)) {
    std::fprintf(stderr, "stand-in: %s\n", error.c_str());
    return 1;
  }
  const std::string prefix = server.CheckUrlPrefix();
  ::setenv(kCheckUrlPrefixVariable, prefix.c_str(), 1);

  std::printf("| candidates | ours: RunStatusQuery | curl, one kept-alive connection | ours / curl |\n");
  std::printf("|---:|---:|---:|---:|\n");
  bool allRight = true;
  for (int count : counts) {
    Random random(11);
    std::string box, config;
    int normal = 0;
    for (int i = 0; i < count; ++i) {
      std::string name = "n" + std::to_string(random.Next() % 100000000) + ".com";
      box += name + "\r\n";
      config += "url = \"" + prefix + name + "\"\n";
      normal += !rule.IsBlocked(name);
    }
    WriteFile(work + "/urls.cfg", config);

    double ours = 1e9, curl = 1e9;
    long connectionsBefore = 0, connections = 0;
    for (int round = 0; round < 3; ++round) {
      MemoryControls window;
      window.texts[std::string(kCandidateBox)] = box;
      connectionsBefore = server.ConnectionCount();
      auto start = std::chrono::steady_clock::now();
      RunStatusQuery(window);
      ours = std::min(ours, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      connections = server.ConnectionCount() - connectionsBefore;
      int listed = 0;
      for (char c : window.texts[std::string(kResultBox)]) listed += c == '\n';
      allRight = allRight && listed == normal;

      Measured measured = RunShell("curl -s -K '" + work + "/urls.cfg' > /dev/null");
      allRight = allRight && measured.exitCode == 0;
      curl = std::min(curl, measured.seconds);
    }
    std::printf("| %d | %.0f /s | %.0f /s | %.2fx |\n", count, count / ours, count / curl, curl / ours);
    std::fprintf(stderr, "%d candidates: %d normal; ours opened %ld new connection(s) in its last round\n",
                 count, normal, connections);
    std::fflush(stdout);
  }
  server.Stop();
  return allRight ? 0 : 1;
}
