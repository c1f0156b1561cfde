/*
 * Turns the time arguments of the command line into store times and store rows into output lines.
 * ParseSince tries a duration first and an ISO time second; ParseIso walks its text with one
 * cursor that Digits and Take move only when they succeed. ChangeLine and HistoryLine build a JSON
 * object for jsonl and pass every other format through Fields. No state is kept between calls.
 */
#include "cli/store_output.h"

#include <cstdio>
#include <ctime>

#include "platform/platform.h"

namespace quorvel::cli {
namespace {


// Reads exactly digits decimal digits at *at.
bool Digits(std::string_view text, std::size_t* at, int digits, int* value) {
  // Checked before the loop so that indexing stays inside text; on failure neither *at nor *value
  // changes.
  if (*at + static_cast<std::size_t>(digits) > text.size()) return false;
  int v = 0;
  for (int i = 0; i < digits; ++i) {
    const char c = text[*at + static_cast<std::size_t>(i)];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *at += static_cast<std::size_t>(digits);
  *value = v;
  return true;
}

bool Take(std::string_view text, std::size_t* at, char c) {
  if (*at < text.size() && text[*at] == c) {
    ++*at;
    return true;
  }
  return false;
}

std::optional<store::TimeMs> ParseIso(std::string_view text) {
  std::size_t at = 0;
  std::tm tm{};
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0;
  if (!Digits(text, &at, 4, &year) || !Take(text, &at, '-') || !Digits(text, &at, 2, &month) ||
      !Take(text, &at, '-') || !Digits(text, &at, 2, &day)) {
    return std::nullopt;
  }
  // A date alone skips this block and stands for midnight.
  if (at < text.size()) {
    if (!Take(text, &at, 'T') && !Take(text, &at, ' ')) return std::nullopt;
    if (!Digits(text, &at, 2, &hour) || !Take(text, &at, ':') || !Digits(text, &at, 2, &minute)) return std::nullopt;
    if (Take(text, &at, ':')) {
      if (!Digits(text, &at, 2, &second)) return std::nullopt;
      if (Take(text, &at, '.')) {
        // Exactly three digits: ".250" adds 250 ms, ".5" is refused.
        if (!Digits(text, &at, 3, &millis)) return std::nullopt;
      }
    }
  }
  // No lower bounds for the time fields, since Digits cannot yield a negative; second 60 admits a
  // leap second.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  std::time_t seconds = 0;
  // Nothing left means no offset, so mktime reads local time and, with -1, works out daylight
  // saving itself.
  if (at == text.size()) {
    tm.tm_isdst = -1;
    seconds = std::mktime(&tm);
  } else {
    int offsetMinutes = 0;
    if (!Take(text, &at, 'Z')) {
      // Text remains here, so the index is valid; the sign must be read before Take steps past it.
      const bool west = text[at] == '-';
      if (!Take(text, &at, '+') && !Take(text, &at, '-')) return std::nullopt;
      int oh = 0, om = 0;
      if (!Digits(text, &at, 2, &oh)) return std::nullopt;
      // The result is ignored because the colon is optional: "+0530" equals "+05:30".
      Take(text, &at, ':');
      if (!Digits(text, &at, 2, &om) || oh > 23 || om > 59) return std::nullopt;
      offsetMinutes = (west ? -1 : 1) * (oh * 60 + om);
    }
    if (at != text.size()) return std::nullopt;
    // Local time east of UTC is ahead, so 12:00+05:30 loses 330 minutes and gives 06:30 UTC.
    seconds = platform::UtcToTime(tm) - static_cast<std::time_t>(offsetMinutes) * 60;
  }
  if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<store::TimeMs>(seconds) * 1000 + millis;
}

std::string_view VerdictWord(store::StoredVerdict verdict) { return store::StoredVerdictName(verdict); }

// The views may refer to temporaries of the call, which live only until its full expression ends,
// so none may be kept.
std::string Fields(std::initializer_list<std::string_view> fields) {
  std::string line;
  for (std::string_view field : fields) {
    if (!line.empty()) line += '\t';
    line += TsvField(field);
  }
  return line + "\n";
}

}  // namespace

std::optional<std::chrono::milliseconds> ParseDuration(std::string_view text) {
  // At most 11 digits and a unit, so count cannot overflow.
  if (text.size() < 2 || text.size() > 12) return std::nullopt;
  long long unit = 0;
  switch (text.back()) {
    case 's': unit = 1000; break;
    case 'm': unit = 60'000; break;
    case 'h': unit = 3'600'000; break;
    case 'd': unit = 86'400'000; break;
    default: return std::nullopt;
  }
  long long count = 0;
  for (char c : text.substr(0, text.size() - 1)) {
    if (c < '0' || c > '9') return std::nullopt;
    count = count * 10 + (c - '0');
  }
  // Dividing the limit instead of multiplying count avoids overflow; for days the largest count is
  // 36500.
  if (count == 0 || count > 100LL * 365 * 86'400'000 / unit) return std::nullopt;
  return std::chrono::milliseconds(count * unit);
}

std::optional<store::TimeMs> ParseSince(std::string_view text, store::TimeMs now) {
  // The forms cannot be confused: a duration ends in a unit letter, which no accepted ISO time
  // does.
  if (const auto back = ParseDuration(text)) return now - back->count();
  return ParseIso(text);
}

std::string ChangeLine(const store::Change& change, OutputFormat format) {
  if (format == OutputFormat::kJsonl) return ChangeJson(change) + "\n";
  return Fields({IsoTime(change.time), change.interface, change.domain, VerdictWord(change.from),
                 VerdictWord(change.to), ChangeSentence(change)});
}

std::string HistoryLine(const store::VerdictRow& row, OutputFormat format) {
  // A status of zero or below becomes null in jsonl and an empty field otherwise.
  const std::string status = row.status > 0 ? std::to_string(row.status) : std::string();
  if (format == OutputFormat::kJsonl) {
    return "{\"time\":" + JsonString(IsoTime(row.time)) + ",\"interface\":" + JsonString(row.interface) +
           ",\"domain\":" + JsonString(row.spelt.empty() ? row.domain : row.spelt) + ",\"verdict\":\"" +
           std::string(VerdictWord(row.verdict)) + "\",\"reason\":" + JsonString(row.reason) +
           ",\"status\":" + (status.empty() ? std::string("null") : status) + ",\"ms\":" + std::to_string(row.ms) +
           "}\n";
  }
  return Fields({IsoTime(row.time), row.interface, row.spelt.empty() ? row.domain : row.spelt,
                 VerdictWord(row.verdict), row.reason, status, std::to_string(row.ms)});
}

}  // namespace quorvel::cli
