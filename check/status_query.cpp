#include "check/status_query.h"

#include <cstdlib>

#include "check/check_run.h"
#include "check/lines.h"
#include "text/encoding.h"
#include "web/fetch.h"

namespace quorvel {
namespace {

const Text& NormalVerdict() {
  static const Text verdict = Gbk("域名正常");
  return verdict;
}

// Whether text begins with prefix (lower case), ASCII letters in any case.
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return ToLower(TextLeft(text, TextLength(prefix))) == prefix;
}

}  // namespace

std::string CheckUrlPrefixProblem(std::string_view prefix) {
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
  if (hasHost && printable) return {};
  return std::string(kCheckUrlPrefixVariable) +
         " must be an http:// or https:// URL of printable ASCII characters without blanks,"
         " such as http://127.0.0.1:8080/4hq8tvwd/wxcheck?url= (it is \"" +
         shown + "\")";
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

Text FetchPageText(std::string_view url) { return BytesToText(FetchUrl(url)); }

bool IsReportedNormal(std::string_view domain) {
  if (!CheckUrlPrefixProblem().empty()) return false;
  const Text answer = FetchPageText(ConcatText(CheckUrlPrefix(), domain));
  return FindText(Utf8ToGbk(answer), NormalVerdict()) != -1;
}

void RunStatusQuery(Controls& window) {
  const Text boxText = window.ReadText(kCandidateBox);
  window.WriteText(kResultBox, "");
  Text line;
  ForEachLine(boxText, [&](std::string_view domain) {
    if (window.SelectedIndex(kInterfaceList) != 0) return;
    if (!IsReportedNormal(domain)) return;
    // Appending leaves the box exactly as rewriting it with its old text plus
    // this line would, without copying the whole box for every result.
    line.assign(domain).append(kLineBreak);
    window.AppendText(kResultBox, line);
  });
}

}  // namespace quorvel
