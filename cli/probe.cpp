#include "cli/probe.h"

#include <string>

#include "check/query_engine.h"
#include "text/encoding.h"
#include "web/fetch.h"
#include "web/headers.h"

namespace quorvel::cli {
namespace {

constexpr std::size_t kShownBodyBytes = 2048;

// Each line of a "\r\n"-joined block, led by mark; control characters other
// than the line breaks become blanks so nothing reaches the terminal raw.
std::string Lines(std::string_view block, std::string_view mark) {
  std::string shown;
  std::size_t from = 0;
  while (from < block.size()) {
    std::size_t end = block.find('\n', from);
    if (end == std::string_view::npos) end = block.size();
    std::string_view line = block.substr(from, end - from);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    shown += mark;
    for (const char c : line) {
      const auto byte = static_cast<unsigned char>(c);
      shown += byte < 0x20 || byte == 0x7F ? ' ' : c;
    }
    shown += '\n';
    from = end + 1;
  }
  return shown;
}

}  // namespace

int RunProbe(const Interface& interface, std::string_view domain, std::FILE* out) {
  InterfaceRequest request = RequestFor(interface, domain);
  Text headers = request.headers;
  Text responseHeaders;
  FetchOutcome outcome;
  FetchOptions options;
  options.method = request.method;
  options.headers = &headers;
  options.responseHeaders = &responseHeaders;
  options.bodyBytes = &request.body;
  options.noRedirect = request.noRedirect;
  options.referer = request.referer;
  options.limits = QueryLimits{}.fetch;
  options.outcome = &outcome;
  const ByteSet body = FetchUrl(request.url, options);

  const std::string method = request.method == kMethodPost ? "POST" : "GET";
  std::string shown = "> " + method + " " + HideSecrets(interface, GbkToUtf8(request.url)) + "\n";
  // The agent travels on a line of its own, beside the header text.
  shown += Lines(HideSecrets(interface, "User-Agent: " + PickUserAgent(headers) + "\r\n" + headers), "> ");
  if (request.method == kMethodPost) {
    shown += ">\n" + Lines(HideSecrets(interface, std::string(request.body.begin(), request.body.end())), "> ");
  }
  std::string verdict;
  int status = 1;
  if (outcome.failure != FetchFailure::kNone) {
    verdict = "= failed: no answer (" + std::string(FetchFailureName(outcome.failure)) + ")";
  } else {
    shown += Lines(HideSecrets(interface, responseHeaders), "< ");
    const ByteSet head(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(std::min(body.size(), kShownBodyBytes)));
    const Text text = BytesToText(head);
    const std::string decoded = AnswerEncodingOf(interface, responseHeaders) == AnswerEncoding::kGbk
                                    ? GbkToUtf8(text)
                                    : GbkToUtf8(Utf8ToGbk(text));
    shown += Lines(HideSecrets(interface, decoded), "< ");
    if (body.size() > kShownBodyBytes) {
      shown += "< [" + std::to_string(body.size() - kShownBodyBytes) + " more bytes]\n";
    }
    const Judgement judgement = JudgeAnswer(outcome.status, body, interface, responseHeaders);
    if (judgement.comeBackLater) {
      verdict = "= come back later (retried when retries allow, else failed: rate-limited): " + judgement.rule;
    } else {
      verdict = "= " + std::string(VerdictName(judgement.verdict));
      if (judgement.reason != FailureReason::kNone) verdict += " (" + std::string(FailureReasonName(judgement.reason)) + ")";
      verdict += ": " + judgement.rule;
      if (judgement.verdict == Verdict::kNormal || judgement.verdict == Verdict::kBlocked) status = 0;
    }
  }
  shown += HideSecrets(interface, verdict) + "\n";
  std::fputs(shown.c_str(), out);
  std::fflush(out);
  return status;
}

}  // namespace quorvel::cli
