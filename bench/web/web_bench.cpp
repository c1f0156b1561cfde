// 2,000 sequential GETs of a small answer from a loopback server: FetchUrl,
// one curl process fetching the same URLs over one kept-alive connection,
// and curl started once per URL. Each benchmark reports requests per second.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/web/loopback.h"
#include "web/fetch.h"

// Handed to posix_spawnp in RunCurl, so each curl child runs with this process's environment.
extern char** environ;

namespace quorvel {
namespace {

constexpr int kRequests = 2000;

// Built on the first call and shared by the benchmarks, so its connection count keeps growing from
// one to the next; that is why they report a difference and not the total.
testing::RawServer& Server() {
  static testing::RawServer server(testing::AnswerEach(
      testing::HttpResponse("HTTP/1.1 200 OK", "Content-Type: text/plain\r\n", "{\"code\":1,\"msg\":\"ok\"}")));
  return server;
}

std::vector<std::string> Urls() {
  std::vector<std::string> urls;
  for (int i = 0; i < kRequests; ++i) {
    urls.push_back("http://127.0.0.1:" + std::to_string(Server().Port()) + "/api?url=d" + std::to_string(i) + ".com");
  }
  return urls;
}

// Takes args by value because argv points into these strings, which must stay put until the spawn;
// "curl" goes in front first, since inserting later would move them. Gives curl's exit code, or -1
// when it could not be started or did not exit normally.
int RunCurl(std::vector<std::string> args) {
  args.insert(args.begin(), "curl");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Call after the timing loop, when iterations() is final: 3 iterations make 6,000 requests, which
// kIsRate divides by the elapsed time.
void Report(benchmark::State& state) {
  state.counters["requests/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kRequests), benchmark::Counter::kIsRate);
}

void BM_FetchUrl(benchmark::State& state) {
  const std::vector<std::string> urls = Urls();
  FetchUrl(urls[0]);  // the one connection is made outside the timing
  // Read after the warm-up fetch, so the counter is 0 when that connection serves the whole run.
  const int connectionsBefore = Server().Connections();
  for (auto _ : state) {
    for (const std::string& url : urls) {
      const ByteSet body = FetchUrl(url);
      if (body.empty()) state.SkipWithError("empty answer");
    }
  }
  state.counters["connections"] = Server().Connections() - connectionsBefore;
  Report(state);
}

void BM_CurlKeptAlive(benchmark::State& state) {
  const std::vector<std::string> urls = Urls();
  char path[] = "/tmp/quorvel-bench-XXXXXX";
  const int fd = mkstemp(path);
  close(fd);
  {
    // The block closes the stream, so the whole config is on disk before curl reads it. Each url
    // has its own output line, which keeps the bodies off stdout.
    std::ofstream config(path);
    for (const std::string& url : urls) config << "url = \"" << url << "\"\noutput = \"/dev/null\"\n";
  }
  const int connectionsBefore = Server().Connections();
  for (auto _ : state) {
    if (RunCurl({"-s", "--noproxy", "*", "-K", path}) != 0) state.SkipWithError("curl failed");
  }
  std::remove(path);
  state.counters["connections"] = Server().Connections() - connectionsBefore;
  Report(state);
}

void BM_CurlPerUrl(benchmark::State& state) {
  const std::vector<std::string> urls = Urls();
  for (auto _ : state) {
    for (const std::string& url : urls) {
      if (RunCurl({"-s", "--noproxy", "*", "-o", "/dev/null", url}) != 0) state.SkipWithError("curl failed");
    }
  }
  Report(state);
}

// Wall time, because the curl variants do their work in child processes that this process's CPU
// time leaves out.
BENCHMARK(BM_FetchUrl)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CurlKeptAlive)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CurlPerUrl)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace quorvel
