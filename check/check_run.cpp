#include "check/check_run.h"

#include "check/lines.h"
#include "check/status_query.h"
#include "platform/platform.h"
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

// Each stage leaves big freed buffers behind (the pool's copy, the engine's
// old subject, the box text as it grew); the C library keeps such memory for
// reuse rather than giving it back, which on a million-name pool would add
// the extraction's leftovers to the de-duplication's peak. Hand it back
// between the stages.
void ReturnFreedMemory() {
  platform::ReturnFreedMemory();
}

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
  // match and no empty last one. A new map per run: nothing is remembered
  // from one click to the next.
  TextMap seenDomains;
  std::size_t lineCount = 0;
  ForEachLine(boxText, [&](std::string_view) { ++lineCount; });
  seenDomains.Reserve(static_cast<int>(lineCount), boxText.size());
  Text line;
  ForEachLine(boxText, [&](std::string_view member) {
    if (member == kBareComCn || !seenDomains.Insert(member, 0.0)) return;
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
  ReturnFreedMemory();
  RemoveDuplicates(window);
  ReturnFreedMemory();
  RunStatusQuery(window);
  window.SetCaption(kStartButton, RestCaption());
  window.SetEnabled(kStartButton, true);
}

}  // namespace quorvel
