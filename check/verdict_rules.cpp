// The rules that turn one answer of the service into a verdict: markers in
// the decoded text, or a field of a JSON answer compared with lists of
// values.

#include <algorithm>

#include <nlohmann/json.hpp>

#include "check/query_engine.h"
#include "text/encoding.h"

namespace quorvel {
namespace {

// The value as the user would write it in the interfaces file.
std::string Shown(const nlohmann::json& value) {
  // The replace handler writes U+FFFD for bytes that are not UTF-8, where the default one would
  // throw. Text keeps its quotes, so "1" and 1 can be told apart in a rule.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Kinds do not mix: the text "0" does not match the integer 0, nor true the integer 1. A kInteger
// value is compared through both its integer and its number field, so both must hold it.
bool Matches(const nlohmann::json& value, const JsonValue& wanted) {
  switch (wanted.kind) {
    case JsonValue::Kind::kInteger:
      // Two integers compare exactly; an integer and a fraction as numbers.
      if (value.is_number_unsigned()) {
        // Unsigned values are tested first, since is_number_integer is true for them too. The sign
        // test must come before the cast: a wanted -1 would become 18446744073709551615 and match
        // that answer.
        return wanted.integer >= 0 && value.get<std::uint64_t>() == static_cast<std::uint64_t>(wanted.integer);
      }
      if (value.is_number_integer()) return value.get<std::int64_t>() == wanted.integer;
      return value.is_number() && value.get<double>() == wanted.number;
    case JsonValue::Kind::kNumber: return value.is_number() && value.get<double>() == wanted.number;
    case JsonValue::Kind::kText: return value.is_string() && value.get<std::string>() == wanted.text;
    case JsonValue::Kind::kBool: return value.is_boolean() && value.get<bool>() == wanted.flag;
  }
  return false;
}

// An empty list matches nothing, so a list left out of the interface is passed over.
bool InList(const nlohmann::json& value, const std::vector<JsonValue>& list) {
  return std::any_of(list.begin(), list.end(), [&](const JsonValue& wanted) { return Matches(value, wanted); });
}

Judgement Unrecognised(std::string rule) {
  return {.verdict = Verdict::kFailed, .reason = FailureReason::kUnrecognised, .rule = std::move(rule)};
}

// The verdict is still kFailed; comeBackLater is what sets this answer apart from other failures
// for the caller.
Judgement ComeBackLater(std::string rule) {
  return {.verdict = Verdict::kFailed, .reason = FailureReason::kRateLimited, .comeBackLater = true,
          .rule = std::move(rule)};
}

// Needs interface.jsonField to be set. The lists are tried in the order retry, blocked, normal, so
// a value standing in two of them takes the earlier one. With the field /code, the answer
// {"code":0} and 0 among normalValues, the verdict is normal and the rule reads "json_field /code
// = 0 (normal_values)".
Judgement ByJsonField(const Text& answer, AnswerEncoding encoding, const Interface& interface) {
  // The JSON parser takes only UTF-8, so a GBK answer is converted before it is parsed.
  const std::string utf8 = encoding == AnswerEncoding::kGbk ? GbkToUtf8(answer) : std::string(answer);
  const nlohmann::json document = nlohmann::json::parse(utf8, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return Unrecognised("the answer is not JSON");
  const std::string& field = *interface.jsonField;
  const nlohmann::json* value = nullptr;
  try {
    // A field that is not a valid JSON pointer, such as "code" without its slash, throws here and
    // ends up like a field the answer lacks.
    const nlohmann::json::json_pointer pointer(field);
    if (document.contains(pointer)) value = &document.at(pointer);
  } catch (const nlohmann::json::exception&) {
    value = nullptr;
  }
  if (value == nullptr) return Unrecognised("json_field " + field + " is not in the answer");
  const std::string said = "json_field " + field + " = " + Shown(*value);
  if (InList(*value, interface.retryValues)) return ComeBackLater(said + " (retry_values)");
  if (InList(*value, interface.blockedValues)) {
    return {.verdict = Verdict::kBlocked, .rule = said + " (blocked_values)"};
  }
  if (InList(*value, interface.normalValues)) return {.verdict = Verdict::kNormal, .rule = said + " (normal_values)"};
  return Unrecognised(said + ", in none of the value lists");
}

// The order of the list decides, not the position in the text. The result points into markers, so
// it is valid only as long as they are.
const Text* FirstFound(const Text& text, const std::vector<Text>& markers) {
  for (const Text& marker : markers) {
    if (FindText(text, marker) != -1) return &marker;
  }
  return nullptr;
}

// Markers are compared as GBK bytes, so a UTF-8 answer is converted first. Retry markers go before
// blocked ones and those before normal ones: a page holding both a blocked and a normal marker is
// blocked.
Judgement ByMarkers(const Text& answer, AnswerEncoding encoding, const Interface& interface) {
  const Text converted = encoding == AnswerEncoding::kUtf8 ? Utf8ToGbk(answer) : answer;
  auto named = [](const char* key, const Text& marker) { return std::string(key) + " \"" + GbkToUtf8(marker) + "\""; };
  if (const Text* found = FirstFound(converted, interface.retryMarkers)) {
    return ComeBackLater(named("retry_marker", *found) + " found");
  }
  if (const Text* found = FirstFound(converted, interface.blockedMarkers)) {
    return {.verdict = Verdict::kBlocked, .rule = named("blocked_marker", *found) + " found"};
  }
  if (const Text* found = FirstFound(converted, interface.markers)) {
    return {.verdict = Verdict::kNormal, .rule = named("marker", *found) + " found"};
  }
  // Without blocked markers, a missing normal marker itself means blocked. Once the interface has
  // some, blocked must be shown by one of them, and an answer with no marker at all is a failure.
  if (!interface.blockedMarkers.empty()) return Unrecognised("no marker, blocked_marker or retry_marker found");
  return {.verdict = Verdict::kBlocked, .rule = "no marker found"};
}

// The charset parameter of the header block's Content-Type line, in lower
// case and without quotes; "" when there is none.
std::string CharsetOf(std::string_view responseHeaders) {
  for (const Text& line : SplitText(responseHeaders, "\r\n")) {
    const int colon = FindText(line, ":");
    // Positions count from 1 here: in "Content-Type: text/html" the colon is at 13, the name is
    // the 12 characters before it, and substr(13) starts just after it.
    if (colon == -1 || ToLower(TrimBoth(TextLeft(line, colon - 1))) != "content-type") continue;
    for (const Text& parameter : SplitText(std::string_view(line).substr(colon), ";")) {
      const Text lower = ToLower(TrimBoth(parameter));
      if (lower.rfind("charset", 0) != 0) continue;
      std::string_view rest = std::string_view(lower).substr(7);
      while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
      // A longer name that merely begins with "charset" is dropped here, and the next parameter is
      // tried.
      if (rest.empty() || rest.front() != '=') continue;
      rest.remove_prefix(1);
      std::string value(rest);
      value.erase(std::remove_if(value.begin(), value.end(), [](char c) { return c == '"' || c == '\'' || c == ' ' || c == '\t'; }),
                  value.end());
      return value;
    }
    // The first Content-Type line settles it, even when it names no charset; later ones are not
    // read.
    return {};
  }
  return {};
}

}  // namespace

// The interface's own encoding wins over the header. A missing or unlisted charset counts as
// UTF-8.
AnswerEncoding AnswerEncodingOf(const Interface& interface, std::string_view responseHeaders) {
  if (interface.encoding) return *interface.encoding;
  const std::string charset = CharsetOf(responseHeaders);
  if (charset == "gbk" || charset == "gb2312" || charset == "gb18030" || charset == "cp936" ||
      charset == "x-gbk" || charset == "windows-936") {
    return AnswerEncoding::kGbk;
  }
  return AnswerEncoding::kUtf8;
}

// The status is checked before the body, so a marker on a 404 page decides nothing. With jsonField
// set, the markers are not consulted.
Judgement JudgeAnswer(int status, const ByteSet& body, const Interface& interface, std::string_view responseHeaders) {
  if (status < 200 || status > 299) {
    return {.verdict = Verdict::kFailed, .reason = FailureReason::kErrorAnswer,
            .rule = "the status " + std::to_string(status) + " is not 2xx"};
  }
  // Nothing said is no verdict: neither blocked nor normal.
  if (body.empty()) return {.verdict = Verdict::kFailed, .reason = FailureReason::kEmpty, .rule = "the answer is empty"};
  const Text answer = BytesToText(body);
  const AnswerEncoding encoding = AnswerEncodingOf(interface, responseHeaders);
  return interface.jsonField ? ByJsonField(answer, encoding, interface) : ByMarkers(answer, encoding, interface);
}

MaskedText AnswerQuote(const ByteSet& body, const Interface& interface, std::size_t chars,
                       std::string_view responseHeaders) {
  const Text answer = BytesToText(body);
  // UTF-8 text makes the trip through GBK and back, so the quote shows the text as ByMarkers
  // searches it.
  std::string utf8 = AnswerEncodingOf(interface, responseHeaders) == AnswerEncoding::kGbk ? GbkToUtf8(answer)
                                                                                         : GbkToUtf8(Utf8ToGbk(answer));
  // Control characters become blanks first, then secrets are masked (a
  // blank put in could complete one), then the text is cut, so that no part
  // of a secret is left.
  for (char& c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = ' ';
  }
  const MaskedText masked = interface.secrets.Mask(utf8);
  const std::string& shown = masked.Str();
  std::size_t i = 0;
  // chars counts characters, not bytes; the lead byte gives each one's length. For "a" followed by
  // a three-byte character, chars = 2 moves i from 0 to 1 to 4.
  for (std::size_t taken = 0; i < shown.size() && taken < chars; ++taken) {
    const unsigned char lead = static_cast<unsigned char>(shown[i]);
    i += lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  }
  // A sequence cut short at the end can carry i past the text, hence the min.
  return masked.Head(std::min(i, shown.size()));
}

}  // namespace quorvel
