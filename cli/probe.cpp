#include "cli/probe.h"

#include <string>

#include "check/interface_request.h"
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

// The header lines as they go out, each once: the caller's own User-Agent
// line replaces the client's, which goes only when the text names none (or
// names it blank, a line that is not sent).
std::string SentHeaderLines(const Text& headers) {
  std::string lines;
  bool ownAgent = false;
  for (const Text& line : SplitText(headers, "\r\n")) {
    const int colon = FindText(line, ":");
    if (colon == -1) continue;
    const bool agent = ToLower(TrimBoth(TextLeft(line, colon - 1))) == "user-agent";
    const bool blank = TrimBoth(TextMid(line, colon + 1, TextLength(line))).empty();
    if (agent && blank) continue;
    ownAgent = ownAgent || agent;
    lines += line + "\r\n";
  }
  if (!ownAgent) lines = "User-Agent: " + PickUserAgent(headers) + "\r\n" + lines;
  return lines;
}

// The header blocks of a "\r\n\r\n"-separated run of blocks, each one's
// lines led by "< " and followed by a line saying it was followed.
std::string RedirectHops(const Text& blocks) {
  std::string shown;
  std::size_t from = 0;
  while (from < blocks.size()) {
    std::size_t end = blocks.find("\r\n\r\n", from);
    end = end == Text::npos ? blocks.size() : end + 4;
    shown += Lines(std::string_view(blocks).substr(from, end - from), "< ");
    shown += "= redirect followed\n";
    from = end;
  }
  return shown;
}

// The first bytes of a UTF-8 text, not cutting a character in two.
std::size_t Utf8Cut(const std::string& text, std::size_t most) {
  if (text.size() <= most) return text.size();
  std::size_t cut = most;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

}  // namespace

int RunProbe(const Interface& interface, std::string_view domain, std::FILE* out) {
  InterfaceRequest request = RequestFor(interface, domain);
  Text headers = request.headers;
  Text responseHeaders, redirects;
  FetchOutcome outcome;
  FetchOptions options;
  options.method = request.method;
  options.headers = &headers;
  options.responseHeaders = &responseHeaders;
  options.bodyBytes = &request.body;
  options.sameOriginRedirectsOnly = request.sameOriginRedirectsOnly;
  options.referer = request.referer;
  options.limits = QueryLimits{}.fetch;
  options.outcome = &outcome;
  options.redirects = &redirects;
  const ByteSet body = FetchUrl(request.url, options);

  const std::string method = request.method == kMethodPost ? "POST" : "GET";
  std::string shown = "> " + method + " " + GbkToUtf8(request.url) + "\n";
  shown += Lines(SentHeaderLines(headers), "> ");
  if (request.method == kMethodPost) shown += ">\n" + Lines(std::string(request.body.begin(), request.body.end()), "> ");
  std::string verdict;
  int status = 1;
  if (outcome.failure != FetchFailure::kNone) {
    shown += RedirectHops(redirects);
    verdict = "= failed: no answer (" + std::string(FetchFailureName(outcome.failure)) + ")";
  } else {
    shown += RedirectHops(redirects);
    shown += Lines(responseHeaders, "< ");
    if (!outcome.redirectRefused.empty()) shown += "= redirect not followed: " + outcome.redirectRefused + "\n";
    // The whole answer is masked before it is cut, so no part of a secret
    // that straddles the cut is left.
    const Text text = BytesToText(body);
    const std::string decoded = AnswerEncodingOf(interface, responseHeaders) == AnswerEncoding::kGbk
                                    ? GbkToUtf8(text)
                                    : GbkToUtf8(Utf8ToGbk(text));
    const std::string masked = interface.secrets.Mask(decoded).Str();
    const std::size_t cut = Utf8Cut(masked, kShownBodyBytes);
    shown += Lines(std::string_view(masked).substr(0, cut), "< ");
    if (cut < masked.size()) shown += "< [" + std::to_string(masked.size() - cut) + " more bytes]\n";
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
  shown += verdict + "\n";
  // Everything shown is masked as a whole once more: a blank put in for a
  // control character, or two lines side by side, could spell a secret.
  const MaskedText safe = interface.secrets.Mask(shown);
  std::fputs(safe.Str().c_str(), out);
  std::fflush(out);
  return status;
}

}  // namespace quorvel::cli
