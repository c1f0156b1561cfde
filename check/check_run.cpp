#include "check/check_run.h"

#include "check/status_query.h"
#include "text/encoding.h"

namespace quorvel {
namespace {

constexpr std::string_view kLineBreak = "\r\n";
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
  TextList lines;
  {
    Text boxText = window.ReadText(kCandidateBox);
    window.WriteText(kCandidateBox, "");
    // Every line was written with its CR LF, so this gives one member per
    // line and no empty last one.
    lines = SplitText(boxText, kLineBreak);
  }  // the box's copy is not needed any more; big pools feel every copy
  TextMap seenDomains;
  Text line;
  for (const Text& member : lines) {
    if (member == kBareComCn) continue;
    if (!seenDomains.Insert(member, 0.0)) continue;
    line.assign(member).append(kLineBreak);
    window.AppendText(kCandidateBox, line);
  }
}

void OnStartClicked(Controls& window, RegexMatcher& matcher) {
  {
    const Text pool = window.ReadText(kPoolBox);
    window.WriteText(kCandidateBox, "");
    ExtractCandidates(window, matcher, pool);
  }
  RemoveDuplicates(window);
  RunStatusQuery(window);
  window.SetCaption(kStartButton, RestCaption());
  window.SetEnabled(kStartButton, true);
}

}  // namespace quorvel
