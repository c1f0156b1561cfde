#include "web/headers.h"

#include "text/encoding.h"
#include "web/fetch.h"
#include "web/url.h"

namespace quorvel {
namespace {

// "#引号" in code page 936: the marker that stands for a double quote.
const Text& QuoteMarker() {
  static const Text marker = Gbk("#引号");
  return marker;
}

// The URL as it may stand on the Referer line; see CompleteHeaders. A trail
// byte of a double-byte character is never below 0x40, so a byte-by-byte
// walk cannot cut one in two.
Text RefererValue(std::string_view url) {
  return PercentEncodeBytes(url, [](unsigned char byte) { return byte < 0x20 || byte == 0x7F; });
}

}  // namespace

Text CapitalizeFirst(std::string_view text) {
  if (text.empty()) return Text();
  return ConcatText(ToUpper(text.substr(0, 1)), text.substr(1));
}

Text TextBetween(std::string_view text, std::string_view left, std::string_view right,
                 std::optional<int> start, bool ignoreCase) {
  const Text l = ReplaceText(left, QuoteMarker(), "\"", 1, -1, true);
  const Text r = ReplaceText(right, QuoteMarker(), "\"", 1, -1, true);
  int from = start.value_or(0);
  if (from < 1) from = 1;
  int c = FindText(text, l, from, ignoreCase);
  if (c == -1) return Text();
  c += TextLength(l);
  const int d = FindText(text, r, c, ignoreCase);
  if (d == -1) return Text();
  return TextMid(text, c, d - c);
}

Text TextAfterColon(std::string_view text) {
  const int colon = FindText(text, ":");
  if (colon == -1) return Text();
  return TrimBoth(TextMid(text, colon + 1, TextLength(text)));
}

Text TextBefore(std::string_view text, std::string_view marker, std::optional<int> start,
                bool ignoreCase) {
  int from = start.value_or(1);
  if (from < 1) from = 1;
  const int c = FindText(text, marker, from, ignoreCase);
  if (c == -1) return Text();
  return TextLeft(text, c - 1);
}

Text NormalizeHeaderNames(std::string_view headers) {
  Text out;
  bool first = true;
  for (const Text& line : SplitText(headers, "\r\n")) {
    const int colon = FindText(line, ":");
    if (colon == -1) continue;
    Text name;
    bool firstPiece = true;
    for (const Text& piece : SplitText(TextLeft(line, colon - 1), "-")) {
      if (!firstPiece) name += "-";
      name += CapitalizeFirst(piece);
      firstPiece = false;
    }
    // SplitText drops the empty piece after a final "-"; put the dashes back.
    while (static_cast<int>(name.size()) < colon - 1) name += "-";
    if (!first) out += "\r\n";
    out += name;
    out += TextMid(line, colon, TextLength(line));
    first = false;
  }
  return out;
}

Text PickUserAgent(std::string_view headers) {
  if (FindText(headers, "User-Agent:", 1, true) == -1) return Text(kDefaultUserAgent);
  Text agent = TrimBoth(TextBetween(ConcatText(headers, "\r\n"), "User-Agent:", "\r\n"));
  if (!agent.empty()) return agent;
  // The name stands there only in another letter case, or its value is
  // blank: take the value from the line that names it, whatever its case.
  for (const Text& line : SplitText(headers, "\r\n")) {
    const int at = FindText(line, "User-Agent:", 1, true);
    if (at == -1) continue;
    agent = TrimBoth(TextMid(line, at + 11, TextLength(line)));
    if (!agent.empty()) return agent;
  }
  return Text(kDefaultUserAgent);
}

Text CompleteHeaders(std::string_view headers, std::string_view url, int method) {
  Text out(headers);
  if (out.empty()) out = "Accept: */*";
  if (FindText(out, "Accept:", 1, true) == -1) out += "\r\nAccept: */*";
  if (FindText(out, "Referer:", 1, true) == -1) out = ConcatText(out, "\r\nReferer: ", RefererValue(url));
  if (FindText(out, "Accept-Language:", 1, true) == -1) out += "\r\nAccept-Language: zh-cn";
  if (method == 1 && FindText(out, "Content-Type:", 1, true) == -1) {
    out += "\r\nContent-Type: application/x-www-form-urlencoded";
  }
  return out;
}

Text AppendCookieHeader(std::string_view headers, std::string_view cookies) {
  if (cookies.empty()) return Text(headers);
  if (FindText(cookies, "Cookie:") != -1) return ConcatText(headers, "\r\n", cookies);
  return ConcatText(headers, "\r\nCookie: ", cookies);
}

}  // namespace quorvel

namespace quorvel {

TextList HeaderLinesToSend(std::string_view headers) {
  TextList lines;
  for (const Text& line : SplitText(headers, "\r\n")) {
    if (line.find(':') == Text::npos) continue;
    if (line.find_first_of("\r\n") != Text::npos) continue;
    lines.Append(line);
  }
  return lines;
}

}  // namespace quorvel
