#include "check/status_query.h"

#include <cmath>
#include <cstdlib>

#include "check/check_run.h"
#include "check/interfaces.h"
#include "check/lines.h"
#include "check/messages.h"
#include "text/encoding.h"
#include "web/fetch.h"
#include "web/url.h"

namespace quorvel {
namespace {


// Whether text begins with prefix (lower case), ASCII letters in any case.
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return ToLower(TextLeft(text, TextLength(prefix))) == prefix;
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
    const std::string unsendable = UrlPrefixProblem(prefix);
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

namespace {

// Why candidates were left without an answer, in the order the report lists
// them, with the words it uses for each.
struct ReasonLine {
  FailureReason reason;
  std::size_t UncheckedCounts::*count;
  std::string_view words;
};
constexpr ReasonLine kReasonLines[] = {
    {FailureReason::kUnreachable, &UncheckedCounts::unreachable, "服务无法连接"},
    {FailureReason::kTimedOut, &UncheckedCounts::timedOut, "超时"},
    {FailureReason::kErrorAnswer, &UncheckedCounts::errorAnswer, "服务返回错误"},
    {FailureReason::kTooLarge, &UncheckedCounts::tooLarge, "应答过大"},
    {FailureReason::kBroken, &UncheckedCounts::broken, "连接中断"},
    {FailureReason::kUnrecognised, &UncheckedCounts::unrecognised, "未识别的应答"},
    {FailureReason::kRateLimited, &UncheckedCounts::rateLimited, "请求过于频繁"},
    {FailureReason::kStopped, &UncheckedCounts::stopped, "已停止，未发送"},
    {FailureReason::kGaveUp, &UncheckedCounts::gaveUp, "服务无法连接，未发送"},
    {FailureReason::kGaveUpUnusable, &UncheckedCounts::gaveUpUnusable, "服务未给出结果，未发送"},
};

}  // namespace

void UncheckedCounts::Add(FailureReason reason) {
  for (const ReasonLine& line : kReasonLines) {
    if (line.reason == reason) ++(this->*line.count);
  }
}

std::size_t UncheckedCounts::Total() const {
  std::size_t total = 0;
  for (const ReasonLine& line : kReasonLines) total += this->*line.count;
  return total;
}

Text ProgressText(const QueryProgress& progress) {
  std::string text = "已检测 " + std::to_string(progress.done) + "/" + std::to_string(progress.total) + "，正常 " +
                     std::to_string(progress.normal) + "，失败 " + std::to_string(progress.failed);
  // With parallel "auto": the pace found of late.
  if (progress.pacePerSecond > 0) text += "，节奏 " + std::to_string(std::lround(progress.pacePerSecond)) + "/秒";
  return Gbk(text);
}

Text UncheckedMessage(const UncheckedCounts& counts, const QuerySummary& summary, std::string_view service) {
  if (counts.Total() == 0) return {};
  if (summary.stopped && counts.stopped == counts.Total()) {
    // The user asked for it and nothing else went wrong: one sentence.
    return Gbk("检测已停止，" + std::to_string(counts.stopped) + " 个域名未检测。");
  }
  std::string message = "有 " + std::to_string(counts.Total()) + " 个域名未能检测。";
  for (const ReasonLine& line : kReasonLines) {
    const std::size_t n = counts.*line.count;
    if (n > 0) message += "\r\n" + std::string(line.words) + "：" + std::to_string(n) + " 个";
  }
  if (summary.gaveUpUnusable) {
    // What the service said, so that an empty balance, a bad key or a login
    // page shows at once. Its text may not all have a GBK form; Gbk below
    // makes "?" of what has none.
    message += "\r\n\r\n检测服务 " + std::string(service) + " 连续 " + std::to_string(kUnreachableAfter) +
               " 次未给出检测结果，其余域名未发送。服务的应答：“" + summary.serviceSaid + "”";
  } else if (summary.gaveUp) {
    // The address is printable ASCII (the prefix was checked at start).
    message += "\r\n\r\n无法连接检测服务 " + std::string(service) + "，其余域名未发送。";
  }
  return Gbk(message);
}

Controls::ReportTone UncheckedTone(const UncheckedCounts& counts, const QuerySummary& summary) {
  return summary.stopped && counts.stopped == counts.Total() ? Controls::ReportTone::kNotice
                                                              : Controls::ReportTone::kWarning;
}

std::string ServiceAddress(std::string_view prefix) {
  return UrlHost(prefix) + ":" + std::to_string(UrlPort(prefix));
}

Text NotConfiguredMessage(std::string_view interfacesFile) {
  const std::string file = interfacesFile.empty() ? std::string("interfaces.toml") : std::string(interfacesFile);
  return Gbk("尚未配置检测服务，未发送任何请求。请在 " + file +
             " 中填写服务的地址 prefix（到 url= 为止）：检测时对每个域名发送 GET prefix+域名，"
             "服务的应答含“域名正常”即为正常。文件的写法见示例 " +
             std::string(kInstalledInterfacesExample) + "（源代码中为 " +
             std::string(kSourceInterfacesExample) + "）。");
}

void RunStatusQuery(Controls& window, const QueryLimits& limits) {
  const Text boxText = window.ReadText(kCandidateBox);
  window.WriteText(kResultBox, "");
  std::vector<std::string_view> candidates;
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
  QueryCallbacks callbacks;
  // The first candidate goes by the index just read; each later one reads it anew.
  callbacks.admit = [&](std::size_t i) { return i == 0 || window.SelectedIndex(kInterfaceList) == index; };
  callbacks.onResult = [&](std::size_t i, const QueryResult& result) {
    if (result.verdict == Verdict::kNormal) {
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
  if (counts.Total() > 0) {
    // Only the host and port are named; a secret written there still shows as ***.
    const Text& address = interface.url.empty() ? interface.prefix : interface.url;
    window.ReportUnchecked(UncheckedMessage(counts, summary, ServiceAddress(HideSecrets(interface, address))), details,
                           UncheckedTone(counts, summary));
  }
}

}  // namespace quorvel
