/*
 * Ties every failure reason to its token, its wording and its counter in one constant table, so
 * that naming, summarising and counting all go through the same row. A check made while compiling
 * stops the build when the table and the enumeration disagree. A reason without a row, such as
 * kNone, gives empty text and raises no counter.
 */
#include "check/failure_reasons.h"

#include "check/messages.h"

namespace quorvel {
namespace {

// The rows do not follow the order of the enumeration: kEmpty, its last value, stands sixth here.
// A reason's value therefore cannot serve as an index, and RowOf searches instead.
constexpr FailureReasonRow kFailureReasons[] = {
    {FailureReason::kUnreachable, "unreachable", [](std::size_t) { return Tr("unreachable"); }, "服务无法连接",
     &UncheckedCounts::unreachable},
    {FailureReason::kTimedOut, "timed-out", [](std::size_t) { return Tr("timed out"); }, "超时",
     &UncheckedCounts::timedOut},
    {FailureReason::kErrorAnswer, "http-error",
     [](std::size_t n) { return n == 1 ? Tr("error answer") : Tr("error answers"); }, "服务返回错误",
     &UncheckedCounts::errorAnswer},
    {FailureReason::kTooLarge, "too-large",
     [](std::size_t n) { return n == 1 ? Tr("answer too large") : Tr("answers too large"); }, "应答过大",
     &UncheckedCounts::tooLarge},
    // A connection that broke off, or an answer whose coding cannot be undone.
    {FailureReason::kBroken, "broken",
     [](std::size_t n) { return n == 1 ? Tr("broken answer") : Tr("broken answers"); }, "连接中断或应答无法解码",
     &UncheckedCounts::broken},
    {FailureReason::kEmpty, "empty",
     [](std::size_t n) { return n == 1 ? Tr("empty answer") : Tr("empty answers"); }, "空应答",
     &UncheckedCounts::empty},
    {FailureReason::kUnrecognised, "unrecognised",
     [](std::size_t n) { return n == 1 ? Tr("unrecognised answer") : Tr("unrecognised answers"); }, "未识别的应答",
     &UncheckedCounts::unrecognised},
    {FailureReason::kRateLimited, "rate-limited", [](std::size_t) { return Tr("rate-limited"); }, "请求过于频繁",
     &UncheckedCounts::rateLimited},
    {FailureReason::kStopped, "stopped", nullptr, "已停止，未发送", &UncheckedCounts::stopped},
    {FailureReason::kGaveUp, "service-unreachable", nullptr, "服务无法连接，未发送", &UncheckedCounts::gaveUp},
    {FailureReason::kGaveUpUnusable, "service-unusable", nullptr, "服务未给出结果，未发送",
     &UncheckedCounts::gaveUpUnusable},
};

// Every reason after kNone, up to the last (kEmpty), has exactly one row,
// and no two rows share a token or a counter.
constexpr bool EachReasonOnce() {
  // The values run from kNone = 0 without a gap, so the last one is also the number of rows
  // expected, 11. kLast has to name the last enumerator for a new reason to be accepted.
  constexpr int kLast = static_cast<int>(FailureReason::kEmpty);
  if (std::size(kFailureReasons) != static_cast<std::size_t>(kLast)) return false;
  for (int value = 1; value <= kLast; ++value) {
    int rows = 0;
    for (const FailureReasonRow& row : kFailureReasons) rows += static_cast<int>(row.reason) == value ? 1 : 0;
    if (rows != 1) return false;
  }
  // Compares each pair of rows once. Two rows on one counter would make Total add that counter
  // twice.
  for (std::size_t i = 0; i < std::size(kFailureReasons); ++i) {
    for (std::size_t j = i + 1; j < std::size(kFailureReasons); ++j) {
      if (kFailureReasons[i].token == kFailureReasons[j].token ||
          kFailureReasons[i].count == kFailureReasons[j].count) {
        return false;
      }
    }
  }
  return true;
}
static_assert(EachReasonOnce(), "each failure reason needs exactly one row, with its own token and counter");

const FailureReasonRow* RowOf(FailureReason reason) {
  for (const FailureReasonRow& row : kFailureReasons) {
    if (row.reason == reason) return &row;
  }
  return nullptr;
}

}  // namespace

std::span<const FailureReasonRow> FailureReasons() { return kFailureReasons; }

std::string_view FailureReasonName(FailureReason reason) {
  const FailureReasonRow* row = RowOf(reason);
  return row == nullptr ? std::string_view() : row->token;
}

std::string FailureSummaryWords(FailureReason reason, std::size_t n) {
  const FailureReasonRow* row = RowOf(reason);
  if (row == nullptr) return {};
  // Without a words function the token itself is the wording, untranslated and the same for any n,
  // as with "stopped".
  return row->summaryWords != nullptr ? row->summaryWords(n) : std::string(row->token);
}

void UncheckedCounts::Add(FailureReason reason) {
  // The row holds a pointer to a member, so kTimedOut raises timedOut without a switch over the
  // reasons.
  if (const FailureReasonRow* row = RowOf(reason); row != nullptr) ++(this->*row->count);
}

std::size_t UncheckedCounts::Total() const {
  std::size_t total = 0;
  for (const FailureReasonRow& row : kFailureReasons) total += this->*row.count;
  return total;
}

}  // namespace quorvel
