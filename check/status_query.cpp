#include "check/status_query.h"

#include <algorithm>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "check/check_run.h"
#include "check/interfaces.h"
#include "check/lines.h"
#include "platform/platform.h"
#include "check/messages.h"
#include "platform/platform.h"
#include "check/verdict_recording.h"
#include "text/encoding.h"
#include "web/fetch.h"
#include "web/url.h"

namespace quorvel {
namespace {


// Whether text begins with prefix (lower case), ASCII letters in any case.
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return ToLower(TextLeft(text, TextLength(prefix))) == prefix;
}

// What keeps an address from being sent, in the user's language, as a
// phrase that follows the setting's name.
std::string UrlProblemWords(const UrlProblem& problem) {
  const std::string& part = problem.part;
  switch (problem.fault) {
    case UrlFault::kNone: return {};
    case UrlFault::kNoHost: return Tr("names no host");
    case UrlFault::kUserInformation:
      return Fill(Tr("holds user information (\"{1}\" before the host), which cannot be sent"), {part});
    case UrlFault::kQueryBeforePath: return Tr("has no \"/\" between the host and the query (as in http://host/?url=)");
    case UrlFault::kNotIpv6: return Fill(Tr("names the host \"{1}\", which is no IPv6 address in brackets"), {part});
    case UrlFault::kNotHostName: return Fill(Tr("names the host \"{1}\", which is no host name"), {part});
    case UrlFault::kBadPort: return Fill(Tr("names the port \"{1}\", but a port is a number from 1 to 65535"), {part});
    case UrlFault::kHostNotEnded:
      return Tr("has no \"/\" after the host, so the domain would join the host name (as in http://host/?url=)");
  }
  return {};
}

}  // namespace

std::string CheckUrlPrefixProblem(std::string_view prefix) {
  return NamedUrlPrefixProblem(kCheckUrlPrefixVariable, prefix);
}

std::string NamedUrlPrefixProblem(std::string_view name, std::string_view prefix) {
  std::string_view rest;
  if (StartsWithIgnoringCase(prefix, "http://")) {
    rest = prefix.substr(7);
  } else if (StartsWithIgnoringCase(prefix, "https://")) {
    rest = prefix.substr(8);
  }
  bool printable = true;
  std::string shown;
  for (unsigned char c : prefix) {
    printable = printable && c > 0x20 && c < 0x7F;
    shown.push_back(c > 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
  }
  const bool hasHost = !rest.empty() && rest.front() != '/' && rest.front() != '?' &&
                       rest.front() != '#';
  if (hasHost && printable) {
    // The right shape may still name nothing a request can be sent to.
    const std::string unsendable = UrlProblemWords(UrlPrefixFault(prefix));
    if (unsendable.empty()) return {};
    return Fill(Tr("{1} {2} (it is \"{3}\")"), {name, unsendable, shown});
  }
  return Fill(Tr("{1} must be an http:// or https:// URL of printable ASCII characters without blanks, "
                 "such as http://127.0.0.1:8080/4hq8tvwd/wxcheck?url= (it is \"{2}\")"),
              {name, shown});
}

const Text& CheckUrlPrefix() {
  static const Text prefix = [] {
    const char* value = std::getenv(kCheckUrlPrefixVariable);
    return value != nullptr && *value != '\0' ? Text(value) : Text(kBuiltInCheckUrlPrefix);
  }();
  return prefix;
}

std::string CheckUrlPrefixProblem() {
  static const std::string problem = CheckUrlPrefixProblem(CheckUrlPrefix());
  return problem;
}

std::string CompactCount(std::size_t n) {
  if (n < 10'000) return std::to_string(n);
  // Tenths of 万, cut rather than rounded, so no count is shown above itself.
  const std::size_t tenths = n / 1'000;
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) text += "." + std::to_string(tenths % 10);
  return text + "万";
}

Text ProgressText(const QueryProgress& progress) {
  // Six-digit runs would push the failures out of the title bar: from a
  // hundred thousand candidates on, large counts go in 万.
  const bool compact = progress.total >= 100'000;
  auto shown = [compact](std::size_t n) { return compact ? CompactCount(n) : std::to_string(n); };
  std::string text = "已检测 " + shown(progress.done) + "/" + shown(progress.total) + "，正常 " +
                     shown(progress.normal) + "，失败 " + shown(progress.failed);
  // With parallel "auto": the pace found of late.
  if (progress.pacePerSecond > 0) text += "，节奏 " + std::to_string(std::lround(progress.pacePerSecond)) + "/秒";
  return Gbk(text);
}

Text UncheckedMessage(const UncheckedCounts& counts, const QuerySummary& summary, const MaskedText& service) {
  if (counts.Total() == 0) return {};
  if (summary.stopped && counts.stopped == counts.Total()) {
    // The user asked for it and nothing else went wrong: one sentence.
    return Gbk("检测已停止，" + std::to_string(counts.stopped) + " 个域名未检测。");
  }
  std::string message = "有 " + std::to_string(counts.Total()) + " 个域名未能检测。";
  for (const FailureReasonRow& row : FailureReasons()) {
    const std::size_t n = counts.*row.count;
    if (n > 0) message += "\r\n" + std::string(row.reportWords) + "：" + std::to_string(n) + " 个";
  }
  if (summary.gaveUpUnusable) {
    // What the service said, so that an empty balance, a bad key or a login
    // page shows at once. Its text may not all have a GBK form; Gbk below
    // makes "?" of what has none.
    const int inARow = summary.gaveUpAfter > 0 ? summary.gaveUpAfter : kUnreachableAfter;
    message += "\r\n\r\n检测服务 " + service.Str() + " 连续 " + std::to_string(inARow) +
               " 次未给出检测结果，其余域名未发送。服务的应答：“" + summary.serviceSaid.Str() + "”";
  } else if (summary.gaveUp) {
    // The address is printable ASCII (the prefix was checked at start).
    message += "\r\n\r\n无法连接检测服务 " + service.Str() + "，其余域名未发送。";
  }
  return Gbk(message);
}

Controls::ReportTone UncheckedTone(const UncheckedCounts& counts, const QuerySummary& summary) {
  return summary.stopped && counts.stopped == counts.Total() ? Controls::ReportTone::kNotice
                                                              : Controls::ReportTone::kWarning;
}

std::string ServiceAddress(std::string_view prefix) { return HostAndPort(ParseRequestUrl(prefix)); }

std::string InstalledInterfacesExample() {
  const std::string folder = platform::ProgramFolder();
#if defined(_WIN32)
  return (folder.empty() ? std::string() : folder + "\\") + "interfaces.example.toml";
#else
  if (folder.empty()) return QUORVEL_EXAMPLE_FROM_BIN;
  return std::filesystem::path(folder + "/" + QUORVEL_EXAMPLE_FROM_BIN).lexically_normal().string();
#endif
}

Text NotConfiguredMessage(std::string_view interfacesFile, std::string_view example) {
  const std::string file = interfacesFile.empty() ? std::string("interfaces.toml") : std::string(interfacesFile);
  return Gbk("尚未配置检测服务，未发送任何请求。请在 " + file +
             " 中填写服务的地址 prefix（到 url= 为止）：检测时对每个域名发送 GET prefix+域名，"
             "服务的应答含“域名正常”即为正常。文件的写法见示例 " +
             (example.empty() ? InstalledInterfacesExample() : std::string(example)) + "（源代码中为 " +
             std::string(kSourceInterfacesExample) + "）。");
}

Text ChangesMessage(const std::vector<store::Change>& changes) {
  std::size_t blocked = 0, normal = 0;
  for (const store::Change& change : changes) ++(change.to == store::StoredVerdict::kBlocked ? blocked : normal);
  std::string text = "与上次相比：";
  if (blocked > 0) text += std::to_string(blocked) + " 个变为被封";
  if (blocked > 0 && normal > 0) text += "，";
  if (normal > 0) text += std::to_string(normal) + " 个恢复正常";
  return Gbk(text);
}

Text ChangesDetails(const std::vector<store::Change>& changes) {
  std::string text;
  for (const store::Change& change : changes) {
    text += change.domain + (change.to == store::StoredVerdict::kBlocked ? " 变为被封" : " 恢复正常") + "\r\n";
  }
  return Gbk(text);
}

void RunStatusQuery(Controls& window, const QueryLimits& limits) {
  const Text boxText = window.ReadText(kCandidateBox);
  window.WriteText(kResultBox, "");
  std::vector<std::string_view> candidates;
  // One view a line: room for all of them at once, set up in large pages
  // (a million candidates take 16 MB of views).
  candidates.reserve(static_cast<std::size_t>(std::count(boxText.begin(), boxText.end(), '\n')) + 1);
  platform::PreferLargePages(candidates.data(), candidates.capacity() * sizeof(std::string_view));
  ForEachLine(boxText, [&](std::string_view domain) { candidates.push_back(domain); });
  if (candidates.empty()) return;

  const std::vector<Interface>& interfaces = ActiveInterfaces();
  const int index = window.SelectedIndex(kInterfaceList);
  if (index < 0 || static_cast<std::size_t>(index) >= interfaces.size()) {
    // No interface behind the selection: nothing is sent, but the selection
    // is still looked at before each candidate, as it is on every run.
    for (std::size_t i = 1; i < candidates.size(); ++i) (void)window.SelectedIndex(kInterfaceList);
    return;
  }
  const Interface& interface = interfaces[static_cast<std::size_t>(index)];
  if (!InterfaceAddressProblem(interface).empty()) return;
  if (interface.prefix == kBuiltInCheckUrlPrefix) {
    // The placeholder names no service: asking it would only end in
    // failures, so the user learns at once what to set up instead.
    window.ReportUnchecked(NotConfiguredMessage(InterfacesFilePath()), "", Controls::ReportTone::kNotice);
    return;
  }

  UncheckedCounts counts;
  Text details;
  Text line;
  Text shownProgress;
  VerdictRecorder* recorder = window.Recorder();
  // With the window's option on: the fresh verdict the store holds for each
  // candidate, used instead of asking (-1: none, ask).
  std::vector<signed char> stored;
  if (const std::optional<std::chrono::milliseconds> maxAge = window.MaxAge(); recorder != nullptr && maxAge) {
    stored = StoredVerdicts(*recorder, interface.name, candidates, *maxAge);
  }
  QueryCallbacks callbacks;
  // The first candidate goes by the index just read; each later one reads it anew.
  callbacks.admit = [&](std::size_t i) {
    return (i == 0 || window.SelectedIndex(kInterfaceList) == index) && (stored.empty() || stored[i] < 0);
  };
  if (recorder != nullptr) {
    callbacks.onSettled = [&](std::size_t i, const QueryResult& result, const MaskedText& quote) {
      recorder->Record(interface.name, candidates[i], result, quote);
    };
  }
  callbacks.onResult = [&](std::size_t i, const QueryResult& result) {
    const bool storedNormal = result.verdict == Verdict::kSkipped && !stored.empty() &&
                              stored[i] == static_cast<signed char>(store::StoredVerdict::kNormal);
    if (result.verdict == Verdict::kNormal || storedNormal) {
      // Appending leaves the box exactly as rewriting it with its old text
      // plus this line would, without copying the whole box for every result.
      line.assign(candidates[i]).append(kLineBreak);
      window.AppendText(kResultBox, line);
    } else if (result.verdict == Verdict::kFailed || result.verdict == Verdict::kUnchecked) {
      counts.Add(result.reason);
      details.append(candidates[i]).append(kLineBreak);
    }
  };
  callbacks.poll = [&](const QueryProgress& progress) {
    Text text = ProgressText(progress);
    if (text != shownProgress) {
      window.ShowProgress(text);
      shownProgress = std::move(text);
    }
    return window.KeepGoing();
  };
  const QuerySummary summary = RunQueries(candidates, interface, callbacks, limits);
  window.ShowProgress("");
  if (recorder != nullptr) {
    recorder->Drain();
    const std::vector<store::Change> changes = recorder->TakeChanges();
    if (!changes.empty()) {
      window.ReportChanges(ChangesMessage(changes), ChangesDetails(changes));
      window.ChangesFound(changes);
    }
  }
  if (counts.Total() > 0) {
    // Only the host and port are named; a secret written there still shows as ***.
    window.ReportUnchecked(UncheckedMessage(counts, summary, ServiceHost(interface, /*withPort=*/true)), details,
                           UncheckedTone(counts, summary));
  }
}

}  // namespace quorvel
