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
// Every round of either side runs in a process of its own, forked before
// anything else is set up, so each side's peak memory is its own: the
// window side holds Qt and the boxes, the side without it no Qt at all.
//
// Each stage's cost lands in its own row: in the window, what a stage left
// for the widgets (appends still to be shown, the repaint they ask for) is
// handed over and painted before the next stage's clock starts.
//
// Usage: app_click_bench [--names N] [--rounds N] [--only window|memory]
//                        [--queries off]
// (default 100000 names, 3 rounds, both sides, queries on). Prints a
// markdown table of the best round of each cell; --only runs one side, for
// profiling; --queries off points the run at an unusable service address, so
// the query stage walks its lines without sending anything (for pools too big
// to query in a benchmark).
//
// Run it on one core (taskset -c 0): every request is a hand-over between
// this thread and the stand-in's, and on an otherwise idle virtual machine
// waking the other core for each of them makes the query stage several
// times slower and far less steady than the work it does.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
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

Span Sum(std::initializer_list<Span> spans) {
  Span total;
  for (const Span& span : spans) {
    total.wall += span.wall;
    total.cpu += span.cpu;
  }
  return total;
}

enum Stage {
  kReadPool,
  kExtraction,
  kDeduplication,
  kQuerySetUp,
  kQuery,
  kRest,
  kWhole,
  kExtractionAndDeduplication,
  kUpToFirstQuery,
  kStageCount
};
constexpr const char* kStageNames[kStageCount] = {
    "clearing the candidate box (before: and reading the pool)",
    "reading the pool, extraction and de-duplication",
    "writing the candidate box",
    "query set-up (reading the candidates, clearing the result box)",
    "status queries",
    "the rest (button, memory trims, last paint)",
    "whole click",
    "extraction + de-duplication + writing the box",
    "click to the first query",
};

// One round's result, as a child process hands it to the parent: plain
// data, written whole through a pipe.
struct Outcome {
  Span spans[kStageCount];
  std::size_t candidateBytes = 0, candidateLines = 0, candidateHash = 0;
  std::size_t resultBytes = 0, resultLines = 0, resultHash = 0;
  long peakKiB = 0;  // filled in by the parent
  bool ok = false;
};

std::size_t Lines(const Text& text) {
  std::size_t count = 0;
  for (char c : text) count += c == '\n';
  return count;
}

void Describe(Outcome& outcome, const Text& candidates, const Text& results) {
  outcome.candidateBytes = candidates.size();
  outcome.candidateLines = Lines(candidates);
  outcome.candidateHash = std::hash<std::string>()(candidates);
  outcome.resultBytes = results.size();
  outcome.resultLines = Lines(results);
  outcome.resultHash = std::hash<std::string>()(results);
}

bool SameBoxes(const Outcome& a, const Outcome& b) {
  return a.candidateBytes == b.candidateBytes && a.candidateHash == b.candidateHash &&
         a.resultBytes == b.resultBytes && a.resultHash == b.resultHash;
}

// Passes every operation on and notes when the query stage asks for the
// interface selection the first time: that is where the first request goes
// out.
class Stamping : public Controls {
 public:
  Stamping(Controls& window, const Stamp& clickStart) : window_(window), clickStart_(clickStart) {}
  bool inQuery = false;
  std::optional<Span> firstQuery;       // since the click began
  std::optional<Stamp> firstQueryStamp;

  Text ReadText(std::string_view c) override { return window_.ReadText(c); }
  void LendText(std::string_view c, const std::function<void(std::string_view)>& read) override {
    window_.LendText(c, read);
  }
  void WriteText(std::string_view c, std::string_view t) override { window_.WriteText(c, t); }
  void AppendText(std::string_view c, std::string_view t) override { window_.AppendText(c, t); }
  int TickState(std::string_view c) override { return window_.TickState(c); }
  int SelectedIndex(std::string_view c) override {
    if (inQuery && !firstQuery) {
      firstQuery = Since(clickStart_);
      firstQueryStamp = Stamp::Now();
    }
    return window_.SelectedIndex(c);
  }
  void SetCaption(std::string_view c, std::string_view t) override { window_.SetCaption(c, t); }
  void SetEnabled(std::string_view c, bool e) override { window_.SetEnabled(c, e); }

 private:
  Controls& window_;
  const Stamp& clickStart_;
};

// What the program's click does (OnStartClicked), with the stages timed.
// The stages themselves are the real ones; only the clock reads are added,
// and settle(), which lets the window finish what a stage handed it.
void TimedClick(Controls& controls, const Stamp& clickStart,
                const std::function<void()>& settle, Outcome& outcome) {
  Stamping window(controls, clickStart);
  Span* spans = outcome.spans;
  Stamp start = Stamp::Now();
  {
    SuffixTicks ticks{};
    for (std::size_t stage = 0; stage < kSuffixCount; ++stage) {
      ticks[stage] = window.TickState(kSuffixStages[stage].checkBox) == 1;
    }
    window.SetCaption(kStartButton, Gbk("正在处理中"));
    window.SetEnabled(kStartButton, false);
    window.WriteText(kCandidateBox, "");
    settle();
    spans[kReadPool] = Since(start);
    start = Stamp::Now();
    Text candidates;
    window.LendText(kPoolBox, [&](std::string_view pool) { candidates = ExtractCandidates(pool, ticks); });
    spans[kExtraction] = Since(start);
    start = Stamp::Now();
    window.WriteText(kCandidateBox, candidates);
    settle();
    spans[kDeduplication] = Since(start);
  }
#if defined(__GLIBC__)
  malloc_trim(0);  // as the click does after extraction
#endif
  start = Stamp::Now();
  window.inQuery = true;
  RunStatusQuery(window);
  settle();
  const Span query = Since(start);
  if (window.firstQuery) {
    spans[kQuerySetUp] = {std::chrono::duration<double>(window.firstQueryStamp->wall - start.wall).count(),
                          window.firstQueryStamp->cpu - start.cpu};
    spans[kUpToFirstQuery] = *window.firstQuery;
  } else {
    spans[kQuerySetUp] = query;  // nothing to ask: the whole stage is set-up
    spans[kUpToFirstQuery] = Since(clickStart);
  }
  spans[kQuery] = {query.wall - spans[kQuerySetUp].wall, query.cpu - spans[kQuerySetUp].cpu};
  window.SetCaption(kStartButton, Gbk("开始"));
  window.SetEnabled(kStartButton, true);
}

// The whole click less its stages, and the sums the goals are put in.
void Derive(Outcome& outcome) {
  Span* spans = outcome.spans;
  Span rest = spans[kWhole];
  for (Stage stage : {kReadPool, kExtraction, kDeduplication, kQuerySetUp, kQuery}) {
    rest.wall -= spans[stage].wall;
    rest.cpu -= spans[stage].cpu;
  }
  spans[kRest] = rest;
  spans[kExtractionAndDeduplication] = Sum({spans[kExtraction], spans[kDeduplication]});
}

void TickAll(MemoryControls& window) {
  for (const SuffixStage& stage : kSuffixStages) window.ticks[std::string(stage.checkBox)] = 1;
}

Outcome RunReference(int names) {
  Outcome outcome;
  MemoryControls window;
  window.texts[std::string(kPoolBox)] = bench::GeneratePool(names);
  TickAll(window);
  RegexMatcher matcher;
  OnStartClicked(window, matcher);
  Describe(outcome, window.texts[std::string(kCandidateBox)], window.texts[std::string(kResultBox)]);
  outcome.ok = true;
  return outcome;
}

Outcome RunWithoutWindow(int names) {
  Outcome outcome;
  MemoryControls window;
  window.texts[std::string(kPoolBox)] = bench::GeneratePool(names);
  TickAll(window);
  const Stamp start = Stamp::Now();
  TimedClick(window, start, [] {}, outcome);
  outcome.spans[kWhole] = Since(start);
  Derive(outcome);
  Describe(outcome, window.texts[std::string(kCandidateBox)], window.texts[std::string(kResultBox)]);
  outcome.ok = true;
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

Outcome RunInWindow(int names, int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  ApplyLook();
  Outcome outcome;
  auto window = std::make_unique<MainWindow>();
  Stamp clickStart = Stamp::Now();
  MainWindow* shown = window.get();
  const auto settle = [shown] {
    shown->FlushAppends();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  };
  window->SetStartHandler(
      [&](Controls& controls) { TimedClick(controls, clickStart, settle, outcome); });
  SetFetchWaitHook([shown] { shown->Pump(); });
  window->show();
  if (!QTest::qWaitForWindowExposed(window.get())) {
    std::fprintf(stderr, "the window was never shown\n");
    std::exit(1);
  }
  window->WriteText(kPoolBox, bench::GeneratePool(names));
  for (const SuffixStage& stage : kSuffixStages) {
    const std::string name(stage.checkBox);
    QTest::mouseClick(Child(*window, name.c_str()), Qt::LeftButton);
  }
  QCoreApplication::processEvents();

  clickStart = Stamp::Now();
  QTest::mouseClick(Child(*window, "按钮1"), Qt::LeftButton);
  QCoreApplication::processEvents();  // what the event loop does next: paint the outcome
  outcome.spans[kWhole] = Since(clickStart);
  Derive(outcome);

  bool ticked = true;
  for (const SuffixStage& stage : kSuffixStages) ticked = ticked && window->TickState(std::string(stage.checkBox)) == 1;
  if (!ticked) std::fprintf(stderr, "a suffix was not ticked\n");
  Describe(outcome, window->ReadText(kCandidateBox), window->ReadText(kResultBox));
  outcome.ok = ticked;
  SetFetchWaitHook({});
  return outcome;
}

// Runs one round in a child process of its own and collects its outcome and
// its peak resident size.
Outcome InChild(const std::function<Outcome()>& round) {
  std::fflush(nullptr);
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    const Outcome outcome = round();
    const char* bytes = reinterpret_cast<const char*>(&outcome);
    for (std::size_t done = 0; done < sizeof outcome;) {
      const ssize_t n = write(fds[1], bytes + done, sizeof outcome - done);
      if (n <= 0) _exit(1);
      done += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  Outcome outcome;
  char* bytes = reinterpret_cast<char*>(&outcome);
  std::size_t done = 0;
  while (done < sizeof outcome) {
    const ssize_t n = read(fds[0], bytes + done, sizeof outcome - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  close(fds[0]);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  if (done != sizeof outcome || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "a round ended without its outcome\n");
    std::exit(1);
  }
  outcome.peakKiB = usage.ru_maxrss;
  return outcome;
}

void KeepBest(Outcome& best, const Outcome& round) {
  for (int stage = 0; stage < kStageCount; ++stage) {
    best.spans[stage].wall = std::min(best.spans[stage].wall, round.spans[stage].wall);
    best.spans[stage].cpu = std::min(best.spans[stage].cpu, round.spans[stage].cpu);
  }
  best.peakKiB = std::min(best.peakKiB, round.peakKiB);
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
  bool queries = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--names") == 0 && i + 1 < argc) {
      names = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      only = argv[++i];
    } else if (std::strcmp(argv[i], "--queries") == 0 && i + 1 < argc) {
      queries = std::strcmp(argv[++i], "off") != 0;
    } else {
      std::fprintf(stderr, "usage: %s [--names N] [--rounds N] [--only window|memory] [--queries off]\n",
                   argv[0]);
      return 2;
    }
  }
  if (names <= 0 || rounds <= 0) return 2;

  // The stand-in first (its thread serves the children over loopback), and
  // the prefix set before any child reads it.
  std::unique_ptr<standin::Server> server;
  if (queries) {
    server = std::make_unique<standin::Server>(standin::ServerOptions{});  // a third blocked, by hash; no delay
    std::string error;
    if (!server->Start(&error)) {
      std::fprintf(stderr, "stand-in: %s\n", error.c_str());
      return 1;
    }
    ::setenv(kCheckUrlPrefixVariable, server->CheckUrlPrefix().c_str(), 1);
  } else {
    // Refused at once by the query stage: nothing is sent.
    ::setenv(kCheckUrlPrefixVariable, "off", 1);
  }

  // Once through the program's own click, to hold the timed copy to it.
  const Outcome reference = InChild([names] { return RunReference(names); });
  Outcome without, in;
  for (Span& span : without.spans) span = {1e30, 1e30};
  without.peakKiB = 1L << 40;
  in = without;
  bool same = true;
  for (int round = 0; round < rounds; ++round) {
    // Alternate which goes first, so a burst of other work on the machine
    // does not always fall on the same side.
    std::vector<std::pair<const char*, Outcome*>> sides;
    Outcome plain, windowed;
    if (only != "window") sides.push_back({"without", &plain});
    if (only != "memory") sides.push_back({"in", &windowed});
    if (round % 2 == 1) std::reverse(sides.begin(), sides.end());
    for (auto& [side, outcome] : sides) {
      if (outcome == &plain) {
        *outcome = InChild([names] { return RunWithoutWindow(names); });
        KeepBest(without, *outcome);
      } else {
        *outcome = InChild([names, argc, argv] { return RunInWindow(names, argc, argv); });
        KeepBest(in, *outcome);
      }
      same = same && outcome->ok && SameBoxes(*outcome, reference);
      std::fprintf(stderr, "round %d, %-7s the window, peak %ld KiB, wall (cpu) ms:", round + 1, side,
                   outcome->peakKiB);
      for (const Span& span : outcome->spans) std::fprintf(stderr, " %.0f (%.0f)", span.wall * 1000, span.cpu * 1000);
      std::fprintf(stderr, "\n");
    }
  }
  if (only == "window") without = in;
  if (only == "memory") in = without;

  const double poolMiB = static_cast<double>(bench::GeneratePool(names).size()) / (1 << 20);
  std::printf("Whole click, %d names (%.1f MiB), all six suffixes (%zu candidates, %zu reported normal%s), "
              "best of %d rounds per cell:\n\n",
              names, poolMiB, reference.candidateLines, reference.resultLines, queries ? "" : ", queries off",
              rounds);
  std::printf("| stage | without window | in the window | added | GUI thread CPU without | in the window | added |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
  for (int stage = 0; stage < kStageCount; ++stage) Row(kStageNames[stage], without.spans[stage], in.spans[stage]);
  std::printf("| peak memory of the process | %.1f MiB (%.1fx pool) | %.1f MiB (%.1fx pool) | | | | |\n",
              without.peakKiB / 1024.0, without.peakKiB / 1024.0 / poolMiB, in.peakKiB / 1024.0,
              in.peakKiB / 1024.0 / poolMiB);
  if (!same) {
    std::fprintf(stderr, "a run ended with other boxes than the program's own click\n");
    return 1;
  }
  std::fprintf(stderr, "every run ended with the boxes of the program's own click");
  if (server) {
    std::fprintf(stderr, "; the stand-in answered %ld requests on %ld connection(s)", server->RequestCount(),
                 server->ConnectionCount());
  }
  std::fprintf(stderr, "\n");
  return 0;
}
