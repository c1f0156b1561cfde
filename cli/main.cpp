// quorvel-check: the whole check run from the command line. Reads the pool
// from files or standard input, picks out and de-duplicates the candidates
// exactly as the window does, asks the block-status service through the
// check run's query engine and prints the results; data on standard output,
// talk on standard error.

#if defined(_WIN32)
#include <io.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <csignal>
#include <functional>
#include <map>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cctype>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "check/interfaces.h"
#include "check/messages.h"
#include "check/query_engine.h"
#include "check/service_choice.h"
#include "check/alerts.h"
#include "check/status_query.h"
#include "check/verdict_recording.h"
#include "cli/candidates.h"
#include "cli/language.h"
#include "cli/output.h"
#include "cli/pending_file.h"
#include "cli/pool_input.h"
#include "cli/probe.h"
#include "cli/progress.h"
#include "cli/store_output.h"
#include "text/encoding.h"
#include "platform/platform.h"

namespace quorvel::cli {
namespace {

constexpr const char* kProgram = "quorvel-check";

constexpr int kExitAnswered = 0;
constexpr int kExitIncomplete = 1;
constexpr int kExitUsage = 2;
constexpr int kExitStopped = 130;

// The help, in the user's language (the catalogue holds each piece). It is
// written out rather than generated, so it reads like the help of the tools
// it sits beside and the man page made from the English one has proper
// sections. The lines that differ between the systems are pieces of their
// own.
std::string HelpText() {
  std::string help = Tr(R"(Usage: quorvel-check [OPTIONS] [POOL ...]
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
                         interface's own address (URL ends in "url="); the
                         interface's method, headers and body stay
  -j, --parallel N       keep N requests in flight, 1 to 64, or "auto": find
                         the service's own pace while the run goes
                         (default: the interface's "parallel")
      --probe DOMAIN     send one query about the domain DOMAIN and show the
                         request, each redirect, the answer and the rule
                         that decided (secrets as ***); reads no pool
      --format FORMAT    plain (default): the normal domains; tsv or jsonl:
                         every candidate with its verdict
      --failed FILE      also write the failed and unchecked domains to FILE,
                         one per line, to be fed back in later; FILE is
                         replaced once the queries are over
      --progress WHEN    progress bar on standard error: auto (when it is a
                         terminal; default), always or never
)");
  help += Tr(R"(      --max-age DURATION take a candidate's verdict from the verdict store
                         when its last normal or blocked verdict from the
                         same interface is younger than DURATION (90s, 30m,
                         12h, 7d), instead of asking again; run again after
                         a stop, it asks only what has no verdict yet
      --no-store         neither read nor record the verdict store
      --watch INTERVAL   check the pool again and again: a round, then the
                         next one INTERVAL (90s, 30m, 12h, 7d) after the
                         previous one started, until Ctrl-C or SIGTERM; after
                         the first round's results, standard output carries
                         one line per change as it is found (as --changes
                         prints it)
      --notify URL       POST every change the run finds to URL (a webhook),
                         and the alerts earlier runs could not deliver;
                         sent before the program exits
      --notify-format F  json (default): the change as a JSON object with
                         time, interface, domain, from, to and text; wecom,
                         dingtalk or feishu: the text message of that chat
                         robot's webhook
      --changes [SINCE]  list the changes between normal and blocked the
                         store holds, oldest first, since SINCE (a duration
                         back from now, or an ISO 8601 time such as
                         2026-05-01T10:00+08:00; default: all); reads no pool
      --history DOMAIN   list the verdicts the store holds for DOMAIN, newest
                         first; reads no pool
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
  else one of unreachable, timed-out, http-error, too-large, broken (also
  an answer whose compression cannot be undone), empty (a 2xx answer
  without a byte), unrecognised (an answer the interface's rules do not
  know), rate-limited (still "too many requests" after the last retry),
  stopped, service-unreachable and service-unusable (not sent: the service
  had answered 5 times in a row without a verdict, or 20 times "too many
  requests"). A tab, CR, LF or backslash in a tsv field is written \t, \r,
  \n or \\.

)");
  help += Tr(R"(Verdict store:
  Every normal, blocked or failed verdict is recorded in the store as it
  comes in (the file is readable by its owner only; quotes of answers are
  kept with secrets masked). A store that cannot be used is reported on
  standard error, also with -q, and the run goes on unrecorded; a damaged
  one is moved aside as FILE.broken-TIME and a new one started. A change is
  a domain whose verdict differs between normal and blocked from its
  previous normal or blocked verdict for the same interface, whichever run
  recorded it. --changes prints TIME, INTERFACE, DOMAIN, FROM, TO and TEXT
  (a sentence in Chinese) and --history prints TIME, INTERFACE, DOMAIN,
  VERDICT, REASON, STATUS and MS, one line per row: tab-separated for plain
  and tsv, a JSON object with those keys in lower case for jsonl. TIME is
  ISO 8601 with the UTC offset, 2026-05-01T10:00:00.123+08:00. With
  --notify a change is recorded before it is sent and marked delivered only
  on a 2xx answer; one that is not waits, and goes, oldest first, with the
  next run that has a notify target. A verdict taken from the store
  (--max-age) has a fourth tsv field, store, and in jsonl the key source
  with the value "store", status null and ms 0.

)");
  help += Tr(R"(Exit status:
  0    every candidate got an answer (normal or blocked)
  1    some candidates failed or were left unchecked
  2    a usage, configuration or input error (nothing was sent), or
       standard output or the --failed file could not be written
  130  stopped by SIGINT (Ctrl-C) or SIGTERM; the results so far are printed

Environment:
  QUORVEL_INTERFACES        the interfaces file; default
)");
#if defined(_WIN32)
  help += Tr("                            %APPDATA%\\quorvel\\interfaces.toml");
#else
  help += Tr("                            $XDG_CONFIG_HOME/quorvel/interfaces.toml, else\n"
             "                            ~/.config/quorvel/interfaces.toml");
#endif
  help += Tr("\n  QUORVEL_STORE             the verdict store; default\n");
#if defined(_WIN32)
  help += Tr("                            %LOCALAPPDATA%\\quorvel\\verdicts.sqlite");
#else
  help += Tr("                            $XDG_DATA_HOME/quorvel/verdicts.sqlite, else\n"
             "                            ~/.local/share/quorvel/verdicts.sqlite");
#endif
  help += Tr(R"(
  QUORVEL_CHECK_URL_PREFIX  the prefix of the one built-in interface; when
                            set it wins: the interfaces file is then not read
                            (a line on standard error says so)
  LC_ALL, LC_MESSAGES, LANG, LANGUAGE
                            the language of what is said on standard error:
)");
#if defined(_WIN32)
  help += Tr("                            Chinese under a zh_CN locale, else English;\n"
             "                            when none is set, Windows' display language");
#else
  help += Tr("                            Chinese under a zh_CN locale, else English;");
#endif
  help += Tr(R"(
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
)");
  help += Tr(R"(  quorvel-check --max-age 12h pool.txt
          ask only about what was not checked in the last 12 hours
  quorvel-check --changes 1d
          what turned blocked or normal again since yesterday
)");
  return help;
}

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
  bool noStore = false;
  std::optional<std::chrono::milliseconds> maxAge;
  std::optional<std::string> changes;  // --changes [SINCE]: "" for all of them
  std::optional<std::string> history;
  std::optional<std::string> notify;
  AlertFormat notifyFormat = AlertFormat::kJson;
  std::optional<std::chrono::milliseconds> watch;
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
    // Only the address changes: the method, the header lines and the body
    // stay the interface's, as the service expects them.
    if (chosen.method == RequestMethod::kPost && chosen.body.find(kDomainPlaceholder) != std::string::npos) {
      *error = Fill(Tr("--prefix puts the domain at the end of the address, but the interface '{1}' sends it in "
                       "its body; leave out --prefix or choose another interface"),
                    {chosen.name});
      return {};
    }
    chosen.prefix = *settings.prefix;
    chosen.url.clear();
  } else if (std::string problem = InterfaceAddressProblem(chosen); !problem.empty()) {
    *error = problem;
    return {};
  }
  if (chosen.url.empty() && chosen.prefix == kBuiltInCheckUrlPrefix) {
    // The placeholder names no service: asking it could only fail. The
    // window says the same in the same words and sends nothing either.
    *error = GbkToUtf8(NotConfiguredMessage(InterfacesFilePath()));
    return {};
  }
  if (settings.parallel) {
    chosen.parallelAuto = *settings.parallel == "auto";
    if (!chosen.parallelAuto) chosen.parallel = std::stoi(*settings.parallel);
  }
  return chosen;
}

// What is wrong with writing the --failed list to path when the run reads
// pools: "" when it is none of them. The list replaces its file, so a pool
// named there would be lost, also one read through standard input.
std::string FailedFileClash(const std::string& path, const std::vector<std::string>& pools) {
  std::error_code error;
  const std::filesystem::path failed = std::filesystem::path(path);
  if (!std::filesystem::exists(failed, error)) return {};
  const std::string said =
      Fill(Tr("--failed '{1}' is also read as a pool, and the list would replace it; name another file"), {path});
  bool stdinRead = pools.empty();
  for (const std::string& pool : pools) {
    if (pool == "-") {
      stdinRead = true;
    } else if (std::filesystem::equivalent(std::filesystem::path(pool), failed, error)) {
      return said;
    }
  }
#if !defined(_WIN32)
  struct stat input {}, list {};
  if (stdinRead && ::fstat(STDIN_FILENO, &input) == 0 && ::stat(path.c_str(), &list) == 0 &&
      S_ISREG(input.st_mode) && input.st_dev == list.st_dev && input.st_ino == list.st_ino) {
    return said;
  }
#endif
  return {};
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

// What is wrong with the domain --probe is given, "" when it is a host name
// (labels of letters, digits, "-" and non-ASCII characters, at least two).
std::string ProbeDomainProblem(const std::string& domain) {
  std::error_code ignored;
  if (std::filesystem::exists(std::filesystem::path(domain), ignored)) {
    return Fill(Tr("--probe takes a domain such as example.com, and '{1}' is a file; --probe reads no pool"), {domain});
  }
  bool hostName = !domain.empty() && domain.size() <= 253 && domain.front() != '.' && domain.back() != '.' &&
                  domain.find("..") == std::string::npos && domain.find('.') != std::string::npos;
  for (const char c : domain) {
    const auto byte = static_cast<unsigned char>(c);
    hostName = hostName && (byte >= 0x80 || std::isalnum(byte) || c == '-' || c == '.' || c == '_');
  }
  if (hostName) return {};
  return Fill(Tr("--probe takes a domain such as example.com, not '{1}'"), {domain});
}

int Probe(const Settings& settings) {
  if (!settings.pools.empty()) {
    std::string extra;
    for (const std::string& pool : settings.pools) extra += (extra.empty() ? "" : " ") + pool;
    return UsageError(Fill(Tr("--probe takes one domain and reads no pool (also given: {1})"), {extra}));
  }
  if (std::string problem = ProbeDomainProblem(*settings.probe); !problem.empty()) return UsageError(problem);
  std::string error;
  const Interface interface = ChooseInterface(settings, &error);
  if (!error.empty()) return UsageError(error);
  return RunProbe(interface, Gbk(*settings.probe), stdout);
}

// What is wrong with the values of -j, --format, --progress and --encoding,
// in the user's language; none when all hold. Puts -j's number and the
// encoding's spelling into settings.
std::optional<std::string> OptionValueProblem(const std::optional<std::string>& parallel, Settings* settings) {
  if (parallel && *parallel == "auto") {
    settings->parallel = "auto";
  } else if (parallel) {
    const std::string& text = *parallel;
    const bool digits = !text.empty() && text.size() <= 3 && text.find_first_not_of("0123456789") == std::string::npos;
    const int n = digits ? std::stoi(text) : 0;
    if (n < 1 || n > kMaxParallel) {
      return Fill(Tr("--parallel must be a whole number from 1 to {1}, or auto (it is \"{2}\")"),
                  {std::to_string(kMaxParallel), text});
    }
    settings->parallel = std::to_string(n);
  }
  if (settings->format != "plain" && settings->format != "tsv" && settings->format != "jsonl") {
    return Fill(Tr("--format must be plain, tsv or jsonl (it is \"{1}\")"), {settings->format});
  }
  if (settings->progress != "auto" && settings->progress != "always" && settings->progress != "never") {
    return Fill(Tr("--progress must be auto, always or never (it is \"{1}\")"), {settings->progress});
  }
  const std::string encoding = ToLower(settings->encoding);
  if (encoding != "utf-8" && encoding != "gbk") {
    return Fill(Tr("--encoding must be utf-8 or gbk (it is \"{1}\")"), {settings->encoding});
  }
  settings->encoding = encoding;
  return std::nullopt;
}

OutputFormat FormatOf(const Settings& settings) {
  return settings.format == "tsv"     ? OutputFormat::kTsv
         : settings.format == "jsonl" ? OutputFormat::kJsonl
                                      : OutputFormat::kPlain;
}

// The store for this run, or null when it goes without one (--no-store, no
// place for it, or a store that cannot be used: said on standard error
// whatever -q says, since the run then quietly forgets).
std::unique_ptr<VerdictRecorder> OpenStore(const Settings& settings) {
  if (settings.noStore) return nullptr;
  const std::string path = store::DefaultStorePath();
  if (path.empty()) {
    Say(Tr("there is no place for the verdict store (set QUORVEL_STORE or HOME); this run is not recorded"));
    return nullptr;
  }
  std::vector<std::string> notices;
  std::unique_ptr<VerdictRecorder> recorder = VerdictRecorder::Open(path, &notices);
  for (const std::string& notice : notices) Say(notice);
  return recorder;
}

// Which waiting alerts go to the run's target: all of them with --notify,
// else those of the interface whose "notify" it is.
using AlertTargetFor = std::function<const AlertTarget*(std::string_view interfaceName)>;
AlertTargetFor TargetFor(const Settings& settings, const Interface& interface, const AlertTarget* target) {
  if (settings.notify) return [target](std::string_view) { return target; };
  return [target, name = interface.name](std::string_view of) { return of == name ? target : nullptr; };
}

// Sends the alerts that wait (this run's changes and those an earlier run
// could not deliver) to their targets, within the bounds of each send; what stays
// undelivered is said, and goes with the next run that has a target.
void SendAlerts(VerdictRecorder& recorder, const AlertTargetFor& targetFor) {
  AlertPass pass;
  try {
    pass = DeliverAlerts(recorder.Store(), targetFor, [] { return !StopRequested(); });
  } catch (const std::exception& error) {
    Say(Fill(Tr("cannot read the verdict store {1} ({2})"), {recorder.Path(), error.what()}));
    return;
  }
  if (pass.putOff > 0) {
    Say(Fill(Tr("an alert could not be delivered ({1}); the waiting alerts go with the next run that has a notify "
                "target"),
             {pass.lastFailure}));
  }
}

// --changes and --history: read the store, print, send nothing.
int ShowStore(const Settings& settings) {
  std::unique_ptr<VerdictRecorder> recorder = OpenStore(settings);
  if (!recorder) return kExitUsage;
  const OutputFormat format = FormatOf(settings);
  LineSink out(stdout);
  try {
    if (settings.history) {
      for (const store::VerdictRow& row : recorder->Store().History(*settings.history)) {
        out.Add(HistoryLine(row, format));
      }
    } else {
      store::TimeMs since = 0;
      if (!settings.changes->empty()) since = *ParseSince(*settings.changes, store::NowMs());
      for (const store::Change& change : recorder->Store().ChangesSince(since)) out.Add(ChangeLine(change, format));
    }
  } catch (const std::exception& error) {
    Say(Fill(Tr("cannot read the verdict store {1} ({2})"), {recorder->Path(), error.what()}));
    return kExitUsage;
  }
  out.Flush();
  if (!out.Ok()) {
    Say(Tr("cannot write to standard output"));
    return kExitUsage;
  }
  return kExitAnswered;
}

enum class RoundKind { kOnly, kWatchFirst, kWatchLater };

// Prints the changes the recorder found since the last call, one line each,
// at once (a watcher reads them from a pipe).
void PrintChanges(VerdictRecorder& recorder, OutputFormat format, LineSink* out) {
  const std::vector<store::Change> changes = recorder.TakeChanges();
  for (const store::Change& change : changes) out->Add(ChangeLine(change, format));
  if (!changes.empty()) out->Flush();
}

// The line that ends a round: the counts (with what the store answered),
// the reasons of the failed, the pace found, and how the round ended.
std::string SummaryLine(const QueryProgress& counts, const std::map<FailureReason, std::size_t>& failedBy,
                        const QuerySummary& summary, std::size_t fromStore,
                        std::chrono::steady_clock::duration elapsed) {
  std::string line = Fill(Tr("{1}: {2} normal, {3} blocked, {4} failed, {5} unchecked ({6})"),
                          {Candidates(counts.total), Count(counts.normal), Count(counts.blocked),
                           Count(counts.failed), Count(counts.unchecked), Seconds(elapsed)});
  if (!failedBy.empty()) {
    std::string parts;
    for (const auto& [reason, n] : failedBy) {
      parts += (parts.empty() ? "" : Tr(", ")) + Fill(Tr("{1} {2}"), {Count(n), FailureSummaryWords(reason, n)});
    }
    line += Fill(Tr("; failed: {1}"), {parts});
  }
  if (summary.pace) line += PaceWords(*summary.pace);
  if (fromStore > 0) line += Fill(Tr("; {1} from the store"), {Count(fromStore)});
  if (summary.stopped) line += Fill(Tr("; stopped, {1} left unchecked"), {Count(counts.unchecked)});
  if (summary.gaveUp) {
    line += Fill(Tr("; {1} could not be reached, the rest was not sent"),
                 {summary.host.empty() ? Tr("the service") : summary.host.Str()});
  }
  if (summary.gaveUpUnusable) {
    line += Fill(Tr("; {1} answered {2} times in a row without a verdict, the rest was not sent; it said \"{3}\""),
                 {summary.host.empty() ? Tr("the service") : summary.host.Str(),
                  std::to_string(summary.gaveUpAfter), summary.serviceSaid.Str()});
  }
  return line;
}

// One round of queries over the candidates: results as the format says
// (none for a watch's later rounds, which print changes instead), the
// failed list when there is one, the summary line. Its exit status.
int QueryRound(const Settings& settings, const Interface& interface, const std::vector<std::string_view>& candidates,
               VerdictRecorder* recorder, const AlertTarget* alertTarget, PendingFile* failedFile,
               std::chrono::steady_clock::time_point started, RoundKind kind) {
  const OutputFormat format = FormatOf(settings);
  const bool listResults = kind != RoundKind::kWatchLater;
  const bool showBar = settings.progress == "always" ||
                       (settings.progress == "auto" && platform::IsTerminal(stderr));
  // When the bar and the results share one terminal, results wait for the
  // next redraw, so they are never written through the bar's line.
  const bool sameTerminal = showBar && platform::IsTerminal(stdout);
  ProgressBar bar(stderr, showBar);
  LineSink out(stdout, /*flushWhenLarge=*/!sameTerminal);
  std::optional<LineSink> failed;
  if (failedFile != nullptr && failedFile->File() != nullptr) failed.emplace(failedFile->File());
  std::mutex mutex;  // the engine may call back from more than one thread
  std::map<FailureReason, std::size_t> failedBy;  // for the summary's "failed: ..." part

  // With --max-age: the fresh verdict the store holds for each candidate,
  // which is used instead of asking (-1: none, ask).
  std::vector<signed char> stored;
  std::size_t fromStore = 0, storedNormal = 0, storedBlocked = 0;
  if (recorder && settings.maxAge) stored = StoredVerdicts(*recorder, interface.name, candidates, *settings.maxAge);

  QueryCallbacks callbacks;
  if (!stored.empty()) {
    callbacks.admit = [&](std::size_t index) { return stored[index] < 0; };
  }
  if (recorder) {
    callbacks.onSettled = [&](std::size_t index, const QueryResult& result, const MaskedText& quote) {
      recorder->Record(interface.name, candidates[index], result, quote);
    };
  }
  callbacks.onResult = [&](std::size_t index, const QueryResult& result) {
    std::lock_guard lock(mutex);
    if (result.verdict == Verdict::kSkipped && !stored.empty() && stored[index] >= 0) {
      const bool blocked = stored[index] == static_cast<signed char>(store::StoredVerdict::kBlocked);
      ++fromStore;
      ++(blocked ? storedBlocked : storedNormal);
      const QueryResult saved{.verdict = blocked ? Verdict::kBlocked : Verdict::kNormal};
      if (listResults) out.Add(ResultLine(candidates[index], saved, format, ResultSource::kStore));
      return;
    }
    if (result.verdict == Verdict::kFailed) ++failedBy[result.reason];
    if (listResults) out.Add(ResultLine(candidates[index], result, format));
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
    if (recorder) {
      for (const std::string& notice : recorder->TakeNotices()) {
        bar.Erase();
        Say(notice);
      }
      if (kind == RoundKind::kWatchLater) PrintChanges(*recorder, format, &out);
    }
    // A reader that went away (a closed pipe) ends the run: nothing more
    // could reach it.
    return !StopRequested() && out.Ok();
  };

  const QuerySummary summary = RunQueries(candidates, interface, callbacks);
  bar.Erase();
  if (recorder) {
    recorder->Drain();
    for (const std::string& notice : recorder->TakeNotices()) Say(notice);
    if (kind == RoundKind::kOnly && alertTarget != nullptr) {
      SendAlerts(*recorder, TargetFor(settings, interface, alertTarget));
    }
  }
  out.Flush();
  // A watch lists the first round's changes after its normal list, the
  // later rounds' as they are found.
  if (recorder && kind != RoundKind::kOnly) PrintChanges(*recorder, format, &out);
  if (failed) failed->Flush();

  int status = kExitAnswered;
  if (!out.Ok()) {
    Say(Tr("cannot write to standard output"));
    status = kExitUsage;
  }
  if (failed) {
    std::string error;
    unfinishedFile = nullptr;
    if (!out.Ok()) {
      // The results went nowhere, so the list of what to ask again would
      // not match them: the old list stays.
      failedFile->Discard();
    } else if (!failed->Ok()) {
      failedFile->Discard();
      Say(Fill(Tr("cannot write '{1}'"), {*settings.failedFile}));
      status = kExitUsage;
    } else if (!failedFile->Commit(&error)) {
      Say(error);
      status = kExitUsage;
    }
  }
  QueryProgress counts = summary.counts;
  counts.normal += storedNormal;
  counts.blocked += storedBlocked;
  const std::size_t left = counts.failed + counts.unchecked;
  if (status == kExitAnswered && left > 0) status = kExitIncomplete;
  if (summary.stopped && StopRequested()) status = kExitStopped;

  if (!settings.quiet) {
    Say(SummaryLine(counts, failedBy, summary, fromStore, std::chrono::steady_clock::now() - started));
  }
  return status;
}

// --watch: a round, then the next one interval after the previous one
// started (at once when a round took longer), until a stop signal; the
// round in progress then ends as a stopped run does. Alerts go from a
// thread of their own with its own connection to the store, so a webhook
// that is down never holds up the queries.
int Watch(const Settings& settings, const Interface& interface, const std::vector<std::string_view>& candidates,
          VerdictRecorder* recorder, const AlertTarget* alertTarget, std::chrono::milliseconds interval) {
  std::atomic<bool> done{false};
  std::thread notifier;
  if (recorder != nullptr && alertTarget != nullptr) {
    notifier = std::thread([&] {
      store::VerdictStore::Opened own = store::VerdictStore::Open(recorder->Path());
      if (!own.store) return;
      const AlertTargetFor targetFor = TargetFor(settings, interface, alertTarget);
      while (!done) {
        try {
          DeliverAlerts(*own.store, targetFor, [&] { return !done.load(); });
        } catch (const std::exception&) {
          // The recorder says what is wrong with the store; alerts wait.
        }
        for (int i = 0; i < 10 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
  }
  int status = kExitAnswered;
  for (int round = 0;; ++round) {
    const auto started = std::chrono::steady_clock::now();
    status = QueryRound(settings, interface, candidates, recorder, alertTarget, nullptr, started,
                        round == 0 ? RoundKind::kWatchFirst : RoundKind::kWatchLater);
    if (status == kExitUsage || StopRequested()) break;
    // What a round allocated is free again by now; given back, a watch
    // that runs for days keeps the size of one round, not the most the C
    // library ever kept for reuse.
    platform::ReturnFreedMemory();
    while (!StopRequested() && std::chrono::steady_clock::now() < started + interval) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (StopRequested()) break;
  }
  done = true;
  if (notifier.joinable()) notifier.join();
  return StopRequested() ? kExitStopped : status;
}

int Run(const Settings& settings) {
  if (settings.probe) return Probe(settings);
  if (settings.changes || settings.history) return ShowStore(settings);
  const auto started = std::chrono::steady_clock::now();
  std::string bad;
  const std::optional<SuffixTicks> ticks =
      TicksForSuffixes(settings.suffixes.empty() ? std::vector<std::string>{"com", "cn", "fun", "top", "net", "com.cn"}
                                                 : settings.suffixes,
                       &bad);
  if (!ticks) {
    return UsageError(Fill(Tr("unknown suffix '{1}' in --suffix (choose from {2})"), {bad, SuffixNames()}));
  }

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

  if (settings.failedFile) {
    if (std::string clash = FailedFileClash(*settings.failedFile, settings.pools); !clash.empty()) {
      return UsageError(clash);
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
  // An empty input checks nothing, so an empty list would only replace
  // what the file holds: most likely the pool itself, named after --failed
  // by mistake while standard input was empty (</dev/null, a cron job).
  std::error_code sizeError;
  if (settings.failedFile && read.bytes.empty() && std::filesystem::file_size(*settings.failedFile, sizeError) > 0 &&
      !sizeError) {
    Say(Fill(Tr("the pool is empty, so '{1}' is left as it is"), {*settings.failedFile}));
  } else if (settings.failedFile) {
    // The new list is written beside the old one and takes its place only
    // once the queries are over, so a run stopped before them keeps it.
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
  const InputEncoding encoding = settings.encoding == "gbk" ? InputEncoding::kGbk : InputEncoding::kUtf8;
  if (settings.extractOnly) {
    // Each candidate goes out as it is found, straight from the pool's bytes.
    LineSink out(stdout);
    const std::size_t count = WriteCandidates(read.bytes, encoding, *ticks, out);
    out.Flush();
    if (!out.Ok()) {
      Say(Tr("cannot write to standard output"));
      return kExitUsage;
    }
    if (!settings.quiet) Say(Candidates(count));
    return kExitAnswered;
  }
  const Text candidateText = CandidateText(std::move(read.bytes), encoding, *ticks);
  const std::vector<std::string_view> candidates = CandidateLines(candidateText);
  if (StopRequested()) {
    if (!settings.quiet) {
      Say(Fill(Tr("stopped before the queries; {1} left unchecked"), {Candidates(candidates.size())}));
    }
    return kExitStopped;
  }

  std::unique_ptr<VerdictRecorder> recorder = OpenStore(settings);
  // Alerts go to --notify, else to the interface's own "notify".
  std::optional<AlertTarget> alertTarget;
  if (settings.notify) {
    alertTarget = AlertTarget{.url = *settings.notify, .format = settings.notifyFormat, .secrets = {}};
  } else if (!interface.notify.empty()) {
    // The address keeps its ${NAME} until now, so what is said of it can mask the key.
    alertTarget = AlertTarget{.url = interface.secrets.Fill(interface.notify),
                              .format = AlertFormatNamed(interface.notifyFormat).value_or(AlertFormat::kJson),
                              .secrets = interface.secrets};
  }
  if (!recorder) alertTarget.reset();
  if (alertTarget) recorder->SetAlerting(true);
  const AlertTarget* target = alertTarget ? &*alertTarget : nullptr;
  if (settings.watch) return Watch(settings, interface, candidates, recorder.get(), target, *settings.watch);
  return QueryRound(settings, interface, candidates, recorder.get(), target, &failedFile, started, RoundKind::kOnly);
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
  // Option values are checked here rather than by the parser, whose
  // wording is English only: each fault is said in the user's language.
  std::optional<std::string> parallel;
  app.add_option("-j,--parallel", parallel);
  auto* format = app.add_option("--format", settings.format);
  auto* failed = app.add_option("--failed", settings.failedFile);
  app.add_option("--progress", settings.progress);
  app.add_flag("-q,--quiet", settings.quiet);
  app.add_option("--encoding", settings.encoding);
  app.add_option("--probe", settings.probe);
  app.add_flag("--no-store", settings.noStore);
  std::string maxAge;
  auto* maxAgeOption = app.add_option("--max-age", maxAge);
  auto* changes = app.add_option("--changes", settings.changes)->expected(0, 1);
  app.add_option("--history", settings.history);
  app.add_option("--notify", settings.notify);
  std::string watch;
  auto* watchOption = app.add_option("--watch", watch);
  std::string notifyFormat = "json";
  app.add_option("--notify-format", notifyFormat)->check(CLI::IsMember({"json", "wecom", "dingtalk", "feishu"}));
  app.add_option("POOL", settings.pools);
  try {
    app.parse(argc, argv);
    if (const std::optional<std::string> problem = OptionValueProblem(parallel, &settings)) return UsageError(*problem);
    // An extract-only run prints candidates alone and sends nothing, so
    // these would have nothing to say.
    if (settings.extractOnly && format->count() > 0 && settings.format != "plain") {
      return UsageError(quorvel::Fill(quorvel::Tr("--format {1} does not go with --extract-only"), {settings.format}));
    }
    if (settings.extractOnly && failed->count() > 0) {
      return UsageError(quorvel::Tr("--failed does not go with --extract-only"));
    }
    if (settings.extractOnly && settings.probe) {
      // --extract-only sends nothing; --probe sends one request.
      return UsageError(quorvel::Tr("--probe does not go with --extract-only"));
    }
    if (maxAgeOption->count() > 0) {
      settings.maxAge = ParseDuration(maxAge);
      if (!settings.maxAge) {
        return UsageError(quorvel::Fill(
            quorvel::Tr("--max-age needs a duration such as 90s, 30m, 12h or 7d, not '{1}'"), {maxAge}));
      }
    }
    if (watchOption->count() > 0) {
      settings.watch = ParseDuration(watch);
      if (!settings.watch) {
        return UsageError(quorvel::Fill(
            quorvel::Tr("--watch needs a duration such as 90s, 30m, 12h or 7d, not '{1}'"), {watch}));
      }
      if (settings.noStore || failed->count() > 0 || settings.extractOnly) {
        return UsageError(quorvel::Tr("--watch compares each round with the verdict store; it does not go with "
                                      "--no-store, --failed or --extract-only"));
      }
    }
    if (changes->count() > 0 && !settings.changes) settings.changes.emplace();
    if (settings.changes && !settings.changes->empty() &&
        !ParseSince(*settings.changes, quorvel::store::NowMs())) {
      return UsageError(quorvel::Fill(
          quorvel::Tr("--changes needs a duration such as 12h or 7d, or a time such as 2026-05-01T10:00+08:00, not "
                      "'{1}'"),
          {*settings.changes}));
    }
    settings.notifyFormat = *quorvel::AlertFormatNamed(notifyFormat);
    if (settings.notify) {
      if (std::string problem = quorvel::CheckUrlPrefixProblem(*settings.notify); !problem.empty()) {
        return UsageError(quorvel::Fill(quorvel::Tr("--notify needs an http:// or https:// URL, not '{1}'"),
                                        {*settings.notify}));
      }
    }
    const bool readsStore = settings.changes || settings.history;
    if (settings.noStore && (readsStore || settings.maxAge || settings.notify)) {
      return UsageError(quorvel::Fill(quorvel::Tr("{1} needs the verdict store; it does not go with --no-store"),
                                      {readsStore       ? (settings.changes ? "--changes" : "--history")
                                       : settings.maxAge ? "--max-age"
                                                         : "--notify"}));
    }
    if (settings.changes && settings.history) {
      return UsageError(quorvel::Tr("--changes and --history do not go together"));
    }
    if (settings.extractOnly && (readsStore || settings.maxAge || settings.notify)) {
      return UsageError(quorvel::Tr("--extract-only sends nothing and reads no verdicts; it does not go with "
                                    "--max-age, --notify, --changes or --history"));
    }
  } catch (const CLI::CallForHelp&) {
    std::fputs(HelpText().c_str(), stdout);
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
  } catch (const CLI::ArgumentMismatch& error) {
    // "--parallel: 1 required TEXT missing": the option is named first.
    const std::string what = error.what();
    return UsageError(quorvel::Fill(quorvel::Tr("{1} needs a value"), {what.substr(0, what.find(':'))}));
  } catch (const CLI::ParseError& error) {
    return UsageError(error.what());
  }
  CatchStopSignals();
#if !defined(_WIN32)
  // A reader that goes away (`| head`) makes a write fail with EPIPE, an
  // output error like any other, instead of ending the program half-way
  // with its temporary --failed list left behind.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  return Run(settings);
}
