#include "check/check_run.h"

#include <bit>
#include <cstdint>
#include <functional>
#include <vector>

#include "check/lines.h"
#include "check/status_query.h"
#include "text/encoding.h"

namespace quorvel {
namespace {

// "com.cn" alone is what the ".cn" search finds inside every ".com.cn" name.
constexpr std::string_view kBareComCn = "com.cn";

const Text& BusyCaption() {
  static const Text caption = Gbk("正在处理中");
  return caption;
}

const Text& RestCaption() {
  static const Text caption = Gbk("开始");
  return caption;
}

// The lines kept so far, as views into the box text they came from: a set
// with the rule of a text map used as a set (keys compared byte for byte,
// the first insertion wins, a repeated one changes nothing), at 12 bytes a
// slot instead of a copy of every key, which matters with a million names.
// Offsets fit 32 bits: texts are addressed by int positions throughout.
class SeenDomains {
 public:
  // Room for lineCount distinct lines, the table staying at most half full
  // so probes stay short.
  SeenDomains(std::string_view text, std::size_t lineCount)
      : text_(text), slots_(std::bit_ceil(2 * lineCount + 2)), mask_(slots_.size() - 1) {}

  // True when line (a view into the text) was not seen before; it is then
  // remembered.
  bool Insert(std::string_view line) {
    const std::size_t hash = std::hash<std::string_view>()(line);
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    for (std::size_t slot = hash & mask_;; slot = (slot + 1) & mask_) {
      Slot& entry = slots_[slot];
      if (entry.start == 0) {
        entry = {static_cast<std::uint32_t>(line.data() - text_.data()) + 1,
                 static_cast<std::uint32_t>(line.size()), tag};
        return true;
      }
      if (entry.tag == tag && entry.length == line.size() &&
          text_.substr(entry.start - 1, entry.length) == line) {
        return false;
      }
    }
  }

 private:
  struct Slot {
    std::uint32_t start = 0;  // 1-based offset of the line in text_, 0 = free
    std::uint32_t length = 0;
    std::uint32_t tag = 0;    // high bits of the hash, to skip most compares
  };
  std::string_view text_;
  std::vector<Slot> slots_;
  std::size_t mask_;
};

}  // namespace

void ExtractCandidates(Controls& window, RegexMatcher& matcher, std::string_view pool) {
  for (const SuffixStage& stage : kSuffixStages) {
    if (window.TickState(stage.checkBox) != 1) continue;
    window.SetCaption(kStartButton, BusyCaption());
    window.SetEnabled(kStartButton, false);
    matcher.Create(stage.pattern, pool, /*caseSensitive=*/false, /*multiline=*/false,
                   /*global=*/true, /*quoteEscape=*/false);
    const int count = matcher.MatchCount();
    for (int i = 1; i <= count; ++i) {
      Text line = matcher.MatchText(i);
      line.append(kLineBreak);
      window.AppendText(kCandidateBox, line);
    }
  }
}

void RemoveDuplicates(Controls& window) {
  const Text boxText = window.ReadText(kCandidateBox);
  window.WriteText(kCandidateBox, "");
  // Every line was written with its CR LF, so the walk gives one line per
  // match and no empty last one.
  std::size_t lineCount = 0;
  ForEachLine(boxText, [&](std::string_view) { ++lineCount; });
  SeenDomains seenDomains(boxText, lineCount);
  Text line;
  ForEachLine(boxText, [&](std::string_view member) {
    if (member == kBareComCn || !seenDomains.Insert(member)) return;
    line.assign(member).append(kLineBreak);
    window.AppendText(kCandidateBox, line);
  });
}

void OnStartClicked(Controls& window, RegexMatcher& matcher) {
  {
    const Text pool = window.ReadText(kPoolBox);
    window.WriteText(kCandidateBox, "");
    ExtractCandidates(window, matcher, pool);
  }  // the pool's copy is not needed any more; big pools feel every copy
  RemoveDuplicates(window);
  RunStatusQuery(window);
  window.SetCaption(kStartButton, RestCaption());
  window.SetEnabled(kStartButton, true);
}

}  // namespace quorvel
