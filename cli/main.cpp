// quorvel-check: the whole check run from the command line. Reads the pool
// from files or standard input, picks out and de-duplicates the candidates
// exactly as the window does, asks the block-status service through the
// check run's query engine and prints the results; data on standard output,
// talk on standard error.

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <csignal>
#include <map>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "check/interfaces.h"
#include "check/messages.h"
#include "check/query_engine.h"
#include "check/service_choice.h"
#include "check/status_query.h"
#include "cli/candidates.h"
#include "cli/language.h"
#include "cli/output.h"
#include "cli/pending_file.h"
#include "cli/pool_input.h"
#include "cli/probe.h"
#include "cli/progress.h"
#include "text/encoding.h"
#include "platform/platform.h"

namespace quorvel::cli {
namespace {

constexpr const char* kProgram = "quorvel-check";

constexpr int kExitAnswered = 0;
constexpr int kExitIncomplete = 1;
constexpr int kExitUsage = 2;
constexpr int kExitStopped = 130;

// The parts of the help that differ between the systems.
#if defined(_WIN32)
#define QUORVEL_DEFAULT_INTERFACES_FILE \
  "                            %APPDATA%\\quorvel\\interfaces.toml"
#define QUORVEL_LANGUAGE_CHOICE                                                  \
  "                            Chinese under a zh_CN locale, else English;\n"    \
  "                            when none is set, Windows' display language"
#else
#define QUORVEL_DEFAULT_INTERFACES_FILE                                          \
  "                            $XDG_CONFIG_HOME/quorvel/interfaces.toml, else\n" \
  "                            ~/.config/quorvel/interfaces.toml"
#define QUORVEL_LANGUAGE_CHOICE \
  "                            Chinese under a zh_CN locale, else English;"
#endif

// The help text is written out rather than generated, so it reads like the
// help of the tools it sits beside and the man page made from it has proper
// sections.
constexpr const char* kHelp = R"(Usage: quorvel-check [OPTIONS] [POOL ...]
Pick the candidate domains of the chosen suffixes out of each POOL, drop
repeats, ask the block-status service about every candidate and print the
domains it reports normal.

With no POOL, or when POOL is -, read standard input. Pools are UTF-8 text
unless --encoding says otherwise; lines end in LF or CR LF. Candidates are
found and de-duplicated exactly as the window's start button does it.

Options:
  -s, --suffix LIST      suffixes to pick, comma-separated among com, cn, fun,
                         top, net and com.cn (default: all six); they are
                         searched in that order whatever order LIST has
  -n, --extract-only     print the candidates, one per line, and send nothing
  -i, --interface NAME   ask the interface NAME of the interfaces file
                         (default: the file's first, or the built-in one)
  -p, --prefix URL       ask URL followed by the domain instead of the
                         interface's own prefix (URL ends in "url=")
  -j, --parallel N       keep N requests in flight, 1 to 64, or "auto": find
                         the service's own pace while the run goes
                         (default: the interface's "parallel")
      --probe DOMAIN     send one query about DOMAIN and show the request,
                         the answer and the rule that decided (secrets as
                         ***); reads no pool
      --format FORMAT    plain (default): the normal domains; tsv or jsonl:
                         every candidate with its verdict
      --failed FILE      also write the failed and unchecked domains to FILE,
                         one per line, to be fed back in later; FILE is
                         replaced once the queries are over
      --progress WHEN    progress bar on standard error: auto (when it is a
                         terminal; default), always or never
  -q, --quiet            leave out the summary line at the end
      --encoding ENC     encoding of the pools: utf-8 (default) or gbk
  -h, --help             display this help and exit
      --version          output version information and exit

Output:
  Standard output is UTF-8, one line per item, LF line ends, in candidate
  order. With --format tsv each candidate is DOMAIN, VERDICT and REASON
  separated by tabs; with --format jsonl it is one JSON object with the keys
  domain, verdict, reason, status (the HTTP status or null) and ms. VERDICT
  is normal, blocked (the service answered without the interface's
  marker), failed (no usable answer) or unchecked (stopped, or never sent
  once the service was given up). REASON is empty for normal and blocked,
  else one of unreachable, timed-out, http-error, too-large, broken,
  unrecognised (an answer the interface's rules do not know), rate-limited
  (still "too many requests" after the last retry), stopped,
  service-unreachable and service-unusable (not sent: the service had
  answered 5 times in a row without a verdict). A tab, CR, LF or backslash in a
  tsv field is written \t, \r, \n or \\.

Exit status:
  0    every candidate got an answer (normal or blocked)
  1    some candidates failed or were left unchecked
  2    a usage, configuration or input error (nothing was sent), or
       standard output or the --failed file could not be written
  130  stopped by SIGINT (Ctrl-C) or SIGTERM; the results so far are printed

Environment:
  QUORVEL_INTERFACES        the interfaces file; default
)" QUORVEL_DEFAULT_INTERFACES_FILE R"(
  QUORVEL_CHECK_URL_PREFIX  the prefix of the one built-in interface; when
                            set it wins: the interfaces file is then not read
                            (a line on standard error says so)
  LC_ALL, LC_MESSAGES, LANG, LANGUAGE
                            the language of what is said on standard error:
)" QUORVEL_LANGUAGE_CHOICE R"(
                            standard output is the same in every language

Examples:
  quorvel-check -n pool.txt
          list the candidates of pool.txt, sending nothing
  quorvel-check -s com,cn -j 8 pool.txt > normal.txt
          keep the normal .com and .cn names, 8 requests at a time
  quorvel-check --format tsv --failed again.txt pool.txt > verdicts.tsv
          every verdict in a table; what got no answer into again.txt
  quorvel-check again.txt
          ask again about those
)";

// Set by the signal handler; the run polls it.
volatile std::sig_atomic_t stopSignal = 0;
// The --failed list being written, which a second signal removes.
std::atomic<const char*> unfinishedFile{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free);

extern "C" void OnStopSignal(int signal) {
  if (stopSignal == 0) {
    stopSignal = signal;
    return;
  }
  // A second signal ends the program at once; the list it was writing goes,
  // the one it would have replaced stays.
  if (const char* path = unfinishedFile.load()) ::unlink(path);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

bool StopRequested() { return stopSignal != 0; }

#if defined(_WIN32)
// Ctrl-C (SIGINT, SIGTERM) asks the run to stop; a second one ends the
// program at once.
void CatchStopSignals() { platform::CatchStopRequests(OnStopSignal); }
#else
// SIGINT and SIGTERM ask the run to stop; a second one ends the program at
// once. No SA_RESTART, so a read of standard input returns; the writes of
// the results go on after an interruption (LineSink).
void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}
#endif

// Why candidates failed, in the words of the summary line; the same reasons
// the window's report counts.
std::string FailedWords(FailureReason reason) {
  switch (reason) {
    case FailureReason::kUnreachable: return Tr("unreachable");
    case FailureReason::kTimedOut: return Tr("timed out");
    case FailureReason::kErrorAnswer: return Tr("error answers");
    case FailureReason::kTooLarge: return Tr("answers too large");
    case FailureReason::kBroken: return Tr("connections broken");
    case FailureReason::kUnrecognised: return Tr("unrecognised answers");
    case FailureReason::kRateLimited: return Tr("rate-limited");
    default: return std::string(FailureReasonName(reason));
  }
}

void Say(const std::string& line) { std::fprintf(stderr, "%s: %s\n", kProgram, line.c_str()); }

int UsageError(const std::string& line) {
  Say(line);
  std::fprintf(stderr, "%s\n", Tr("Try 'quorvel-check --help' for more information.").c_str());
  return kExitUsage;
}

struct Settings {
  std::vector<std::string> pools;
  std::vector<std::string> suffixes;
  bool extractOnly = false;
  std::optional<std::string> interfaceName;
  std::optional<std::string> prefix;
  std::optional<std::string> parallel;  // "auto" or 1 to 64, checked when read
  std::optional<std::string> probe;
  std::string format = "plain";
  std::optional<std::string> failedFile;
  std::string progress = "auto";
  bool quiet = false;
  std::string encoding = "utf-8";
};

// The interface to ask: the named one or the first, with -p and -j applied.
// "" in *error when it is usable.
Interface ChooseInterface(const Settings& settings, std::string* error) {
  const ServiceChoice load = ChooseServices();
  if (!load.notice.empty()) Say(load.notice);
  if (!load.error.empty()) {
    *error = load.error;
    return {};
  }
  Interface chosen = load.interfaces.front();
  if (settings.interfaceName) {
    const Interface* found = nullptr;
    std::string names;
    for (const Interface& each : load.interfaces) {
      if (each.name == *settings.interfaceName) found = &each;
      names += (names.empty() ? "" : ", ") + each.name;
    }
    if (found == nullptr) {
      *error = Fill(Tr("no interface named '{1}' ({2})"),
                    {*settings.interfaceName,
                     load.file.empty() ? Fill(Tr("there is no interfaces file; the built-in one is {1}"), {names})
                                       : Fill(Tr("{1} has {2}"), {load.file, names})});
      return {};
    }
    chosen = *found;
  }
  if (settings.prefix) {
    const std::string problem = CheckUrlPrefixProblem(*settings.prefix);
    if (!problem.empty()) {
      // The check names the environment variable; here the value came from --prefix.
      const std::string_view variable = kCheckUrlPrefixVariable;
      *error = problem.rfind(variable, 0) == 0 ? "--prefix" + problem.substr(variable.size()) : problem;
      return {};
    }
    chosen.prefix = *settings.prefix;
    chosen.url.clear();
  } else if (std::string problem = InterfaceAddressProblem(chosen); !problem.empty()) {
    *error = problem;
    return {};
  }
  if (settings.parallel) {
    chosen.parallelAuto = *settings.parallel == "auto";
    if (!chosen.parallelAuto) chosen.parallel = std::stoi(*settings.parallel);
  }
  return chosen;
}

// What parallel "auto" found, in words a user can copy as fixed settings.
std::string PaceWords(const PaceFound& pace) {
  char perSecond[32];
  std::snprintf(perSecond, sizeof perSecond, "%.1f", pace.perSecond);
  if (pace.intervalMs > 0) {
    return Fill(Tr("; pace found: {1} in flight, {2}/s (parallel = {1}, interval_ms = {3})"),
                {std::to_string(pace.inFlight), perSecond, std::to_string(pace.intervalMs)});
  }
  return Fill(Tr("; pace found: {1} in flight, {2}/s (parallel = {1})"), {std::to_string(pace.inFlight), perSecond});
}

// "1 candidate", "2 candidates".
std::string Candidates(std::size_t n) { return Fill(n == 1 ? Tr("{1} candidate") : Tr("{1} candidates"), {Count(n)}); }

std::string Seconds(std::chrono::steady_clock::duration elapsed) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f s", std::chrono::duration<double>(elapsed).count());
  return buffer;
}

int Probe(const Settings& settings) {
  std::string error;
  const Interface interface = ChooseInterface(settings, &error);
  if (!error.empty()) return UsageError(error);
  return RunProbe(interface, Gbk(*settings.probe), stdout);
}

int Run(const Settings& settings) {
  if (settings.probe) return Probe(settings);
  const auto started = std::chrono::steady_clock::now();
  std::string bad;
  const std::optional<SuffixTicks> ticks =
      TicksForSuffixes(settings.suffixes.empty() ? std::vector<std::string>{"com", "cn", "fun", "top", "net", "com.cn"}
                                                 : settings.suffixes,
                       &bad);
  if (!ticks) {
    return UsageError(Fill(Tr("unknown suffix '{1}' in --suffix (choose from {2})"), {bad, SuffixNames()}));
  }
  const OutputFormat format = settings.format == "tsv"     ? OutputFormat::kTsv
                              : settings.format == "jsonl" ? OutputFormat::kJsonl
                                                           : OutputFormat::kPlain;

  // Everything that can be wrong with the settings is found before the pool
  // is read or anything is sent.
  Interface interface;
  PendingFile failedFile;
  if (!settings.extractOnly) {
    std::string error;
    interface = ChooseInterface(settings, &error);
    if (!error.empty()) return UsageError(error);
  } else if (settings.prefix) {
    if (std::string problem = CheckUrlPrefixProblem(*settings.prefix); !problem.empty()) {
      const std::string_view variable = kCheckUrlPrefixVariable;
      return UsageError(problem.rfind(variable, 0) == 0 ? "--prefix" + problem.substr(variable.size())
                                                        : problem);
    }
  }

  PoolRead read = ReadPool(settings.pools, settings.encoding == "gbk" ? InputEncoding::kGbk : InputEncoding::kUtf8,
                           &StopRequested);
  if (!read.error.empty()) {
    Say(read.error);
    return kExitUsage;
  }
  if (read.stopped || StopRequested()) {
    if (!settings.quiet) Say(Tr("stopped while reading the pool; nothing was checked"));
    return kExitStopped;
  }
  // "--failed again.txt again.txt" feeds the last run's failures back in:
  // the new list is written beside the old one and takes its place only
  // once the queries are over, so a run stopped before them keeps it.
  if (settings.failedFile) {
    std::string error;
    if (!failedFile.Open(*settings.failedFile, &error)) {
      Say(error);
      return kExitUsage;
    }
    unfinishedFile = failedFile.TemporaryPath();
  }
  // Whatever way Run ends, the handler no longer points at the name.
  struct ForgetUnfinished {
    ~ForgetUnfinished() { unfinishedFile = nullptr; }
  } forgetUnfinished;
  const Text candidateText = CandidateText(std::move(read.pool), *ticks);
  const std::vector<std::string_view> candidates = CandidateLines(candidateText);
  if (StopRequested()) {
    if (!settings.quiet) {
      Say(Fill(Tr("stopped before the queries; {1} left unchecked"), {Candidates(candidates.size())}));
    }
    return kExitStopped;
  }

  if (settings.extractOnly) {
    LineSink out(stdout);
    WriteCandidateText(candidateText, out);
    out.Flush();
    if (!out.Ok()) {
      Say(Tr("cannot write to standard output"));
      return kExitUsage;
    }
    if (!settings.quiet) Say(Candidates(candidates.size()));
    return kExitAnswered;
  }

  const bool showBar = settings.progress == "always" ||
                       (settings.progress == "auto" && platform::IsTerminal(stderr));
  // When the bar and the results share one terminal, results wait for the
  // next redraw, so they are never written through the bar's line.
  const bool sameTerminal = showBar && platform::IsTerminal(stdout);
  ProgressBar bar(stderr, showBar);
  LineSink out(stdout, /*flushWhenLarge=*/!sameTerminal);
  std::optional<LineSink> failed;
  if (failedFile.File() != nullptr) failed.emplace(failedFile.File());
  std::mutex mutex;  // the engine may call back from more than one thread
  std::map<FailureReason, std::size_t> failedBy;  // for the summary's "failed: ..." part

  QueryCallbacks callbacks;
  callbacks.onResult = [&](std::size_t index, const QueryResult& result) {
    std::lock_guard lock(mutex);
    if (result.verdict == Verdict::kFailed) ++failedBy[result.reason];
    out.Add(ResultLine(candidates[index], result, format));
    if (failed && (result.verdict == Verdict::kFailed || result.verdict == Verdict::kUnchecked)) {
      failed->Add(Utf8Domain(candidates[index]) + "\n");
    }
  };
  callbacks.poll = [&](const QueryProgress& progress) {
    std::lock_guard lock(mutex);
    // Results reach a reader at every poll (at least every 50 ms), or at
    // every redraw of the bar (at most ten a second).
    if (!bar.Shown()) {
      out.Flush();
    } else if (bar.Due()) {
      if (sameTerminal && out.HasPending()) bar.Erase();
      out.Flush();
      bar.Draw(progress);
    }
    return !StopRequested();
  };

  const QuerySummary summary = RunQueries(candidates, interface, callbacks);
  bar.Erase();
  out.Flush();
  if (failed) failed->Flush();

  int status = kExitAnswered;
  if (!out.Ok()) {
    Say(Tr("cannot write to standard output"));
    status = kExitUsage;
  }
  if (failed) {
    std::string error;
    unfinishedFile = nullptr;
    if (!failed->Ok()) {
      failedFile.Discard();
      Say(Fill(Tr("cannot write '{1}'"), {*settings.failedFile}));
      status = kExitUsage;
    } else if (!failedFile.Commit(&error)) {
      Say(error);
      status = kExitUsage;
    }
  }
  const QueryProgress& counts = summary.counts;
  const std::size_t left = counts.failed + counts.unchecked;
  if (status == kExitAnswered && left > 0) status = kExitIncomplete;
  if (summary.stopped && StopRequested()) status = kExitStopped;

  if (!settings.quiet) {
    std::string line = Fill(Tr("{1}: {2} normal, {3} blocked, {4} failed, {5} unchecked ({6})"),
                            {Candidates(counts.total), Count(counts.normal), Count(counts.blocked),
                             Count(counts.failed), Count(counts.unchecked),
                             Seconds(std::chrono::steady_clock::now() - started)});
    if (!failedBy.empty()) {
      std::string parts;
      for (const auto& [reason, n] : failedBy) {
        parts += (parts.empty() ? "" : Tr(", ")) + Fill(Tr("{1} {2}"), {Count(n), FailedWords(reason)});
      }
      line += Fill(Tr("; failed: {1}"), {parts});
    }
    if (summary.pace) line += PaceWords(*summary.pace);
    if (summary.stopped) line += Fill(Tr("; stopped, {1} left unchecked"), {Count(counts.unchecked)});
    if (summary.gaveUp) {
      line += Fill(Tr("; {1} could not be reached, the rest was not sent"),
                   {summary.host.empty() ? Tr("the service") : summary.host});
    }
    if (summary.gaveUpUnusable) {
      line += Fill(Tr("; {1} answered {2} times in a row without a verdict, the rest was not sent; it said \"{3}\""),
                   {summary.host.empty() ? Tr("the service") : summary.host, std::to_string(kUnreachableAfter),
                    summary.serviceSaid});
    }
    Say(line);
  }
  return status;
}

}  // namespace
}  // namespace quorvel::cli

int main(int argc, char** argv) {
  using namespace quorvel::cli;
  SpeakTheUsersLanguage(argv[0]);
  quorvel::platform::UseBinaryStandardStreams();
  Settings settings;
  CLI::App app("", kProgram);
  // Options are "-x" and "--name" everywhere: on Windows, CLI11 would also
  // take "/x" for one, and so a pool file named by a rooted path.
  app.allow_windows_style_options(false);
  app.set_help_flag("-h,--help");
  app.set_version_flag("--version", std::string(kProgram) + " " + QUORVEL_VERSION);
  app.add_option("-s,--suffix", settings.suffixes)->delimiter(',')->allow_extra_args(false);
  app.add_flag("-n,--extract-only", settings.extractOnly);
  app.add_option("-i,--interface", settings.interfaceName);
  app.add_option("-p,--prefix", settings.prefix);
  app.add_option("-j,--parallel", settings.parallel)
      ->check(CLI::IsMember({"auto"}) | (CLI::TypeValidator<int>() & CLI::Range(1, quorvel::kMaxParallel)));
  auto* format = app.add_option("--format", settings.format)
                     ->check(CLI::IsMember({"plain", "tsv", "jsonl"}));
  auto* failed = app.add_option("--failed", settings.failedFile);
  app.add_option("--progress", settings.progress)->check(CLI::IsMember({"auto", "always", "never"}));
  app.add_flag("-q,--quiet", settings.quiet);
  app.add_option("--encoding", settings.encoding)
      ->transform(CLI::IsMember({"utf-8", "gbk"}, CLI::ignore_case));
  app.add_option("--probe", settings.probe);
  app.add_option("POOL", settings.pools);
  try {
    app.parse(argc, argv);
    // An extract-only run prints candidates alone and sends nothing, so
    // these would have nothing to say.
    if (settings.extractOnly && format->count() > 0 && settings.format != "plain") {
      return UsageError(quorvel::Fill(quorvel::Tr("--format {1} does not go with --extract-only"), {settings.format}));
    }
    if (settings.extractOnly && failed->count() > 0) {
      return UsageError(quorvel::Tr("--failed does not go with --extract-only"));
    }
  } catch (const CLI::CallForHelp&) {
    std::fputs(kHelp, stdout);
    return kExitAnswered;
  } catch (const CLI::CallForVersion&) {
    std::printf("%s %s\n", kProgram, QUORVEL_VERSION);
    return kExitAnswered;
  } catch (const CLI::ExtrasError&) {
    // The parser's own wording is English only; this, the usual slip, is
    // said in the user's language.
    std::string extras;
    for (const std::string& each : app.remaining()) extras += (extras.empty() ? "" : " ") + each;
    return UsageError(quorvel::Fill(quorvel::Tr("unknown option or argument: {1}"), {extras}));
  } catch (const CLI::ParseError& error) {
    return UsageError(error.what());
  }
  CatchStopSignals();
  return Run(settings);
}
