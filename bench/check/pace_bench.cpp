// parallel = "auto" against services whose limits the tool is not told,
// beside every fixed setting of a grid, in the same run:
//
//   a  10 starts a second, past it 429 with Retry-After: 1; instant answers
//   b  the same limit, told in a 200 body ("请求过于频繁")
//   c  8 served at once in 100 ms each, up to 16 more queue (their answers
//      come later), past that 503
//   d  no limit, 100 ms answers
//   e  no limit, 2 ms answers (this machine is the bound)
//   f  25 starts a second (429, Retry-After: 1), 250 ms answers
//
// The grid is parallel {1, 2, 4, 8, 16, 32, 64} x interval_ms {0, 40, 50,
// 100, 110, 125}. The ideal is what the limits allow: pool / rate, or
// pool x answer time / served at once (d: 64 at once, the most the tool
// keeps in flight); f adds the last answer's 250 ms. A run is stopped once it passes twice the ideal and
// shown as ">2x". Every run has retries = 10, so a refusal is asked again.
// For each stand-in the line gives the best fixed setting and auto: time,
// time over the ideal, refusals among all requests, and wrong verdicts.
// For e, whose yardstick is measured rather than known, the fastest fixed
// setting and auto then run in turn kBestOf times each and the best of
// each is compared: a shared machine's slow spell then weighs on both
// alike, not on whichever ran in it.
//
// Usage: check_pace_bench [--auto-only | --grid IDS] [--details FILE] [a b c d e f]
//   --grid IDS: only the stand-ins named in IDS (e.g. "e") try the fixed
//   grid; the others run auto alone (--auto-only: none try it).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "check/interfaces.h"
#include "check/query_engine.h"
#include "text/encoding.h"
#include "tools/standin_limits.h"

namespace {

using namespace quorvel;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Runs of the fastest fixed setting and of auto, in turn, for a stand-in
// without an ideal.
constexpr int kBestOf = 3;

struct StandIn {
  char id;
  const char* what;
  standin::Limits limits;
  int pool;
  double idealSeconds;  // 0: the best fixed setting is the yardstick
};

std::vector<StandIn> StandIns() {
  using standin::Refusal;
  std::vector<StandIn> all;
  const standin::Limits a = standin::RateLimit(10, Refusal::k429);
  all.push_back({'a', "10 starts/s, 429 Retry-After: 1, instant", a, 150, 150 / 10.0});
  const standin::Limits b = standin::RateLimit(10, Refusal::kBody);
  all.push_back({'b', "10 starts/s, told in a 200 body, instant", b, 150, 150 / 10.0});
  const standin::Limits c = standin::AtOnceLimit(8, 16, Refusal::k503, milliseconds(100));
  all.push_back({'c', "8 at once in 100 ms, 16 queue, then 503", c, 320, 320 * 0.1 / 8});
  const standin::Limits d = standin::NoLimit(milliseconds(100));
  all.push_back({'d', "no limit, 100 ms answers", d, 3840, 3840 * 0.1 / kMaxParallel});
  const standin::Limits e = standin::NoLimit(milliseconds(2));
  all.push_back({'e', "no limit, 2 ms answers", e, 40000, 0});
  const standin::Limits f = standin::RateLimit(25, Refusal::k429, milliseconds(250));
  all.push_back({'f', "25 starts/s (429), 250 ms answers", f, 375, 375 / 25.0 + 0.25});
  return all;
}

struct Setting {
  bool automatic = false;
  int parallel = 1;
  int intervalMs = 0;
  std::string Name() const {
    if (automatic) return "auto";
    return "parallel " + std::to_string(parallel) + ", interval " + std::to_string(intervalMs);
  }
};

struct Outcome {
  double seconds = 0;
  bool overCap = false;
  long requests = 0;
  long refused = 0;
  int wrong = 0;  // a verdict other than the service's own
  std::optional<PaceFound> pace;
};

Outcome RunOnce(const StandIn& standIn, const Setting& setting, double capSeconds) {
  auto counts = std::make_shared<standin::LimitCounts>();
  standin::ServerOptions options;
  options.handle = standin::LimitedHandler(standIn.limits, counts);
  standin::Server server(std::move(options));
  std::string error;
  if (!server.Start(&error)) {
    std::fprintf(stderr, "stand-in: %s\n", error.c_str());
    std::exit(1);
  }
  Interface interface;
  interface.name = "bench";
  interface.prefix = server.CheckUrlPrefix();
  interface.markers = {Utf8ToGbk("域名正常")};
  interface.blockedMarkers = {Utf8ToGbk("域名被封")};
  interface.retryMarkers = {Utf8ToGbk("请求过于频繁")};
  interface.retries = 10;
  interface.parallelAuto = setting.automatic;
  interface.parallel = setting.parallel;
  interface.interval = milliseconds(setting.intervalMs);

  std::vector<std::string> names;
  for (int i = 0; i < standIn.pool; ++i) names.push_back("p" + std::to_string(i) + "-" + standIn.id + ".com");
  std::vector<std::string_view> candidates(names.begin(), names.end());
  Outcome outcome;
  QueryCallbacks callbacks;
  callbacks.onResult = [&](std::size_t index, const QueryResult& result) {
    const Verdict truth = standIn.limits.rule.IsBlocked(names[index]) ? Verdict::kBlocked : Verdict::kNormal;
    if (result.verdict != truth) ++outcome.wrong;
  };
  const auto start = Clock::now();
  const auto cap = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(capSeconds));
  callbacks.poll = [&](const QueryProgress&) { return Clock::now() < cap; };
  const QuerySummary summary = RunQueries(candidates, interface, callbacks);
  outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  outcome.overCap = summary.stopped;
  outcome.pace = summary.pace;
  server.Stop();
  outcome.requests = counts->requests;
  outcome.refused = counts->refused;
  return outcome;
}

std::string Percent(const Outcome& o) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", o.requests ? 100.0 * static_cast<double>(o.refused) / static_cast<double>(o.requests) : 0.0);
  return text;
}

std::string Times(const Outcome& o, double yardstick) {
  if (o.overCap) return ">2x";
  char text[32];
  std::snprintf(text, sizeof text, "%.2fx", o.seconds / yardstick);
  return text;
}

std::string PaceText(const std::optional<PaceFound>& pace) {
  if (!pace) return "";
  char text[96];
  if (pace->rateLimited) {
    std::snprintf(text, sizeof text, "%d in flight, %.1f/s", pace->inFlight, pace->perSecond);
  } else {
    std::snprintf(text, sizeof text, "%d in flight", pace->inFlight);
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> gridFor;  // the stand-ins that try the fixed grid; all when unset
  std::string details;
  std::string chosen;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--auto-only") == 0) {
      gridFor = "";
    } else if (std::strcmp(argv[i], "--grid") == 0 && i + 1 < argc) {
      gridFor = argv[++i];
    } else if (std::strcmp(argv[i], "--details") == 0 && i + 1 < argc) {
      details = argv[++i];
    } else {
      chosen += argv[i];
    }
  }
  std::ofstream log;
  if (!details.empty()) log.open(details, std::ios::app);
  std::printf("| stand-in | pool | ideal | fastest fixed setting | fastest with at most 2%% refused | auto's time | auto vs ideal | auto refused | auto wrong | auto's pace |\n");
  std::printf("|---|---:|---:|---|---:|---:|---:|---:|---:|---|\n");
  std::fflush(stdout);
  for (const StandIn& standIn : StandIns()) {
    if (!chosen.empty() && chosen.find(standIn.id) == std::string::npos) continue;
    const bool autoOnly = gridFor && gridFor->find(standIn.id) == std::string::npos;
    std::vector<Setting> grid;
    if (!autoOnly) {
      for (int parallel : {1, 2, 4, 8, 16, 32, 64}) {
        for (int interval : {0, 40, 50, 100, 110, 125}) grid.push_back({false, parallel, interval});
      }
      // Without an ideal the cap is twice the best so far: the likely best first.
      if (standIn.idealSeconds == 0) {
        std::stable_sort(grid.begin(), grid.end(), [](const Setting& x, const Setting& y) {
          return x.intervalMs != y.intervalMs ? x.intervalMs < y.intervalMs : x.parallel > y.parallel;
        });
      }
    }
    // The cap for runs without an ideal: twice the best so far, once there is one.
    const double firstCap = standIn.idealSeconds > 0 ? 2 * standIn.idealSeconds : 60;
    std::optional<std::pair<Setting, Outcome>> best, polite;  // fastest; fastest with at most 2% refused
    for (const Setting& setting : grid) {
      double cap = firstCap;
      if (standIn.idealSeconds == 0 && best) cap = 2 * best->second.seconds;
      const Outcome o = RunOnce(standIn, setting, cap);
      if (log.is_open()) {
        log << standIn.id << "\t" << setting.Name() << "\t" << (o.overCap ? -1.0 : o.seconds) << "\t" << o.refused
            << "/" << o.requests << "\t" << o.wrong << "\n" << std::flush;
      }
      if (!o.overCap && o.wrong == 0 && (!best || o.seconds < best->second.seconds)) best = {{setting, o}};
      if (!o.overCap && o.wrong == 0 && o.refused * 50 <= o.requests &&
          (!polite || o.seconds < polite->second.seconds)) {
        polite = {{setting, o}};
      }
    }
    // Without an ideal (the machine is the bound), the fastest polite fixed setting is the yardstick.
    const double yardstick = standIn.idealSeconds > 0 ? standIn.idealSeconds : polite ? polite->second.seconds : 1.0;
    auto runAuto = [&] {
      const Outcome o = RunOnce(standIn, {true, 0, 0}, 2 * (standIn.idealSeconds > 0 ? standIn.idealSeconds : yardstick) + 5);
      if (log.is_open()) {
        log << standIn.id << "\tauto\t" << o.seconds << "\t" << o.refused << "/" << o.requests << "\t" << o.wrong
            << "\t" << PaceText(o.pace) << "\n" << std::flush;
      }
      return o;
    };
    Outcome automatic = runAuto();
    int autoWrong = automatic.wrong;  // over every run of auto
    if (standIn.idealSeconds == 0 && polite) {
      // The yardstick and auto in turn, the best of each.
      for (int i = 1; i < kBestOf; ++i) {
        const Outcome fixed = RunOnce(standIn, polite->first, 2 * polite->second.seconds);
        if (log.is_open()) {
          log << standIn.id << "\t" << polite->first.Name() << " (again)\t" << (fixed.overCap ? -1.0 : fixed.seconds)
              << "\t" << fixed.refused << "/" << fixed.requests << "\t" << fixed.wrong << "\n" << std::flush;
        }
        if (!fixed.overCap && fixed.wrong == 0 && fixed.seconds < polite->second.seconds) polite->second = fixed;
        if (best && best->first.Name() == polite->first.Name()) best->second = polite->second;
        const Outcome again = runAuto();
        autoWrong = std::max(autoWrong, again.wrong);
        if (again.overCap == automatic.overCap ? again.seconds < automatic.seconds : automatic.overCap) automatic = again;
      }
    }
    const double yardstickNow = standIn.idealSeconds > 0 ? standIn.idealSeconds : polite ? polite->second.seconds : 1.0;
    char ideal[32];
    if (standIn.idealSeconds > 0) {
      std::snprintf(ideal, sizeof ideal, "%.1f s", standIn.idealSeconds);
    } else {
      std::snprintf(ideal, sizeof ideal, "(best fixed)");
    }
    auto describe = [&](const std::optional<std::pair<Setting, Outcome>>& which) {
      if (autoOnly) return std::string("(not run)");
      if (!which) return std::string("none within 2x");
      char t[160];
      std::snprintf(t, sizeof t, "%s: %.1f s (%s, %s refused)", which->first.Name().c_str(), which->second.seconds,
                    Times(which->second, yardstickNow).c_str(), Percent(which->second).c_str());
      return std::string(t);
    };
    std::printf("| %c: %s | %d | %s | %s | %s | %.1f s | %s | %s | %d | %s |\n", standIn.id, standIn.what, standIn.pool,
                ideal, describe(best).c_str(), describe(polite).c_str(), automatic.seconds,
                Times(automatic, yardstickNow).c_str(), Percent(automatic).c_str(), autoWrong,
                PaceText(automatic.pace).c_str());
    std::fflush(stdout);
  }
  return 0;
}
