// The whole click on the start button, stage by stage, once through the
// in-memory controls and once in the real window (offscreen unless a
// platform is set), against the stand-in service running in this process and
// answering at once. The question: how much does the window itself (handing
// text to the widgets, painting while the run lasts) add to a run?
//
// The window rounds go through the same path as the program: a mouse click
// on 按钮1, RunStart, the start handler on the GUI thread with the window as
// its Controls, and the window's Pump as the network wait hook. The handler
// is the program's click with a clock read between its stages.
//
// Usage: app_click_bench [--names N] [--rounds N] [--only window|memory]
// (default 100000 names, 3 rounds, both sides). Prints a markdown table of
// the best round of each cell; --only runs one side, for profiling.
//
// Run it on one core (taskset -c 0): every request is a hand-over between
// this thread and the stand-in's, and on an otherwise idle virtual machine
// waking the other core for each of them makes the query stage several
// times slower and far less steady than the work it does.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTest>

#include "app/main_window.h"
#include "bench/check/bench_util.h"
#include "check/check_run.h"
#include "check/memory_controls.h"
#include "check/status_query.h"
#include "text/encoding.h"
#include "tools/standin_server.h"
#include "web/fetch.h"

namespace quorvel {
namespace {

using Clock = std::chrono::steady_clock;

// A moment by the wall clock and by the CPU time of the calling thread. The
// machine may be busy with other work; the thread's CPU time shows what the
// run itself spent on the GUI thread, unaffected by waiting for a core.
struct Stamp {
  Clock::time_point wall;
  double cpu;
  static Stamp Now() {
    timespec cpuNow{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuNow);
    return {Clock::now(), cpuNow.tv_sec + cpuNow.tv_nsec * 1e-9};
  }
};

struct Span {
  double wall = 0;  // seconds
  double cpu = 0;
};

Span Since(const Stamp& start) {
  const Stamp now = Stamp::Now();
  return {std::chrono::duration<double>(now.wall - start.wall).count(), now.cpu - start.cpu};
}

enum Stage { kReadPool, kExtraction, kDeduplication, kQuery, kRest, kWhole, kStageCount };
constexpr const char* kStageNames[kStageCount] = {
    "reading the pool",  // and clearing the candidate box
    "extraction",
    "de-duplication",
    "status query",
    "the rest (button, memory trims, last paint)",
    "whole click",
};

struct StageTimes {
  Span spans[kStageCount];
};

struct Outcome {
  StageTimes times;
  Text candidates;
  Text results;
};

// What the program's click does (OnStartClicked), with the stages timed.
// The stages themselves are the real ones; only the clock reads are added.
void TimedClick(Controls& window, RegexMatcher& matcher, StageTimes& times) {
  Stamp start = Stamp::Now();
  {
    const Text pool = window.ReadText(kPoolBox);
    window.WriteText(kCandidateBox, "");
    times.spans[kReadPool] = Since(start);
    start = Stamp::Now();
    ExtractCandidates(window, matcher, pool);
    times.spans[kExtraction] = Since(start);
  }
#if defined(__GLIBC__)
  malloc_trim(0);  // as the click does between its stages
#endif
  start = Stamp::Now();
  RemoveDuplicates(window);
  times.spans[kDeduplication] = Since(start);
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
  start = Stamp::Now();
  RunStatusQuery(window);
  times.spans[kQuery] = Since(start);
  window.SetCaption(kStartButton, Gbk("开始"));
  window.SetEnabled(kStartButton, true);
}

// The whole click less its four stages.
void SetRest(StageTimes& times) {
  Span rest = times.spans[kWhole];
  for (Stage stage : {kReadPool, kExtraction, kDeduplication, kQuery}) {
    rest.wall -= times.spans[stage].wall;
    rest.cpu -= times.spans[stage].cpu;
  }
  times.spans[kRest] = rest;
}

Outcome RunWithoutWindow(const Text& pool) {
  Outcome outcome;
  MemoryControls window;
  window.texts[std::string(kPoolBox)] = pool;
  for (const SuffixStage& stage : kSuffixStages) window.ticks[std::string(stage.checkBox)] = 1;
  RegexMatcher matcher;  // the program's matcher is fresh at its first click
  const Stamp start = Stamp::Now();
  TimedClick(window, matcher, outcome.times);
  outcome.times.spans[kWhole] = Since(start);
  SetRest(outcome.times);
  outcome.candidates = window.texts[std::string(kCandidateBox)];
  outcome.results = window.texts[std::string(kResultBox)];
  return outcome;
}

QWidget* Child(QWidget& window, const char* name) {
  QWidget* widget = window.findChild<QWidget*>(QString::fromUtf8(name));
  if (widget == nullptr) {
    std::fprintf(stderr, "no control %s in the window\n", name);
    std::exit(1);
  }
  return widget;
}

Outcome RunInWindow(const Text& pool) {
  Outcome outcome;
  // A new window for every round, so each round is a first click on an
  // empty candidate and result box.
  auto window = std::make_unique<MainWindow>();
  RegexMatcher matcher;
  window->SetStartHandler([&](Controls& controls) { TimedClick(controls, matcher, outcome.times); });
  MainWindow* shown = window.get();
  SetFetchWaitHook([shown] { shown->Pump(); });
  window->show();
  if (!QTest::qWaitForWindowExposed(window.get())) {
    std::fprintf(stderr, "the window was never shown\n");
    std::exit(1);
  }
  window->WriteText(kPoolBox, pool);
  for (const SuffixStage& stage : kSuffixStages) {
    const std::string name(stage.checkBox);
    QTest::mouseClick(Child(*window, name.c_str()), Qt::LeftButton);
  }
  QCoreApplication::processEvents();

  const Stamp start = Stamp::Now();
  QTest::mouseClick(Child(*window, "按钮1"), Qt::LeftButton);
  QCoreApplication::processEvents();  // what the event loop does next: paint the outcome
  outcome.times.spans[kWhole] = Since(start);
  SetRest(outcome.times);

  for (const SuffixStage& stage : kSuffixStages) {
    const std::string name(stage.checkBox);
    if (window->TickState(name) != 1) std::fprintf(stderr, "%s was not ticked\n", name.c_str());
  }
  outcome.candidates = window->ReadText(kCandidateBox);
  outcome.results = window->ReadText(kResultBox);
  SetFetchWaitHook({});
  return outcome;
}

void KeepBest(StageTimes& best, const StageTimes& round) {
  for (int stage = 0; stage < kStageCount; ++stage) {
    best.spans[stage].wall = std::min(best.spans[stage].wall, round.spans[stage].wall);
    best.spans[stage].cpu = std::min(best.spans[stage].cpu, round.spans[stage].cpu);
  }
}

std::size_t Lines(const Text& text) {
  std::size_t count = 0;
  for (char c : text) count += c == '\n';
  return count;
}

// "+12 ms (+3%)"; the percentage only where the time without the window is
// big enough for one to mean something.
std::string Added(double without, double in) {
  char text[64];
  const int written = std::snprintf(text, sizeof text, "%+.0f ms", (in - without) * 1000);
  if (without >= 0.005 && written > 0) {
    std::snprintf(text + written, sizeof text - written, " (%+.0f%%)", (in / without - 1) * 100);
  }
  return text;
}

void Row(const char* stage, const Span& without, const Span& in) {
  std::printf("| %s | %.0f ms | %.0f ms | %s | %.0f ms | %.0f ms | %s |\n", stage, without.wall * 1000,
              in.wall * 1000, Added(without.wall, in.wall).c_str(), without.cpu * 1000, in.cpu * 1000,
              Added(without.cpu, in.cpu).c_str());
}

}  // namespace
}  // namespace quorvel

int main(int argc, char** argv) {
  using namespace quorvel;
  int names = 100000;
  int rounds = 3;
  std::string only;  // for profiling one side alone
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--names") == 0 && i + 1 < argc) {
      names = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      only = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--names N] [--rounds N] [--only window|memory]\n", argv[0]);
      return 2;
    }
  }
  if (names <= 0 || rounds <= 0) return 2;

  // The stand-in first, and the prefix set before anything reads it.
  standin::Server server(standin::ServerOptions{});  // a third blocked, by hash; no delay
  std::string error;
  if (!server.Start(&error)) {
    std::fprintf(stderr, "stand-in: %s\n", error.c_str());
    return 1;
  }
  const std::string prefix = server.CheckUrlPrefix();
  ::setenv(kCheckUrlPrefixVariable, prefix.c_str(), 1);
  if (CheckUrlPrefix() != prefix) {
    std::fprintf(stderr, "the service prefix was read before it was set\n");
    return 1;
  }

  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  ApplyLook();

  const Text pool = bench::GeneratePool(names);

  // Once through the program's own click, to hold the timed copy to it.
  Outcome reference;
  {
    MemoryControls window;
    window.texts[std::string(kPoolBox)] = pool;
    for (const SuffixStage& stage : kSuffixStages) window.ticks[std::string(stage.checkBox)] = 1;
    RegexMatcher matcher;
    OnStartClicked(window, matcher);
    reference.candidates = window.texts[std::string(kCandidateBox)];
    reference.results = window.texts[std::string(kResultBox)];
  }
  StageTimes without, in;
  for (Span& span : without.spans) span = {1e30, 1e30};
  in = without;
  bool same = true;
  std::size_t candidates = 0, results = 0;
  for (int round = 0; round < rounds; ++round) {
    // Alternate which goes first, so a burst of other work on the machine
    // does not always fall on the same side.
    Outcome plain, windowed;
    if (only == "window") {
      windowed = RunInWindow(pool);
      plain = windowed;
    } else if (only == "memory") {
      plain = RunWithoutWindow(pool);
      windowed = plain;
    } else if (round % 2 == 0) {
      plain = RunWithoutWindow(pool);
      windowed = RunInWindow(pool);
    } else {
      windowed = RunInWindow(pool);
      plain = RunWithoutWindow(pool);
    }
    same = same && plain.candidates == reference.candidates && plain.results == reference.results &&
           windowed.candidates == reference.candidates && windowed.results == reference.results;
    candidates = Lines(plain.candidates);
    results = Lines(plain.results);
    KeepBest(without, plain.times);
    KeepBest(in, windowed.times);
    for (const auto& [side, times] : {std::pair{"without", &plain.times}, std::pair{"in", &windowed.times}}) {
      std::fprintf(stderr, "round %d, %-7s the window, wall (cpu) ms:", round + 1, side);
      for (const Span& span : times->spans) std::fprintf(stderr, " %.0f (%.0f)", span.wall * 1000, span.cpu * 1000);
      std::fprintf(stderr, "\n");
    }
  }

  std::printf("Whole click, %d names, all six suffixes (%zu candidates, %zu reported normal), "
              "best of %d rounds per cell:\n\n",
              names, candidates, results, rounds);
  std::printf("| stage | without window | in the window | added | GUI thread CPU without | in the window | added |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
  for (int stage = 0; stage < kStageCount; ++stage) Row(kStageNames[stage], without.spans[stage], in.spans[stage]);
  if (!same) {
    std::fprintf(stderr, "a run ended with other boxes than the program's own click\n");
    return 1;
  }
  std::fprintf(stderr,
               "every run ended with the boxes of the program's own click; the stand-in answered %ld "
               "requests on %ld connection(s)\n",
               server.RequestCount(), server.ConnectionCount());
  return 0;
}
