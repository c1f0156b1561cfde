#include "check/check_run.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "check/lines.h"
#include "check/status_query.h"
#include "platform/platform.h"
#include "text/encoding.h"

namespace quorvel {
namespace {

const Text& BusyCaption() {
  static const Text caption = Gbk("正在处理中");
  return caption;
}

const Text& RestCaption() {
  static const Text caption = Gbk("开始");
  return caption;
}

// Extraction leaves big freed buffers behind (the pool's copy, the engine's
// old subjects); the C library keeps such memory for reuse rather than
// giving it back, which on a million-name pool would add them to the query
// stage's footprint. Hand it back.
void ReturnFreedMemory() {
  platform::ReturnFreedMemory();
}

}  // namespace

void OnStartClicked(Controls& window, RegexMatcher& matcher) {
  // The extraction is one scan over the pool's bytes (candidate_scan.h);
  // the matcher is left as it was.
  (void)matcher;
  Text candidates;
  SuffixTicks ticks{};
  bool anyTicked = false;
  for (std::size_t stage = 0; stage < kSuffixCount; ++stage) {
    ticks[stage] = window.TickState(kSuffixStages[stage].checkBox) == 1;
    anyTicked = anyTicked || ticks[stage];
  }
  if (anyTicked) {
    window.SetCaption(kStartButton, BusyCaption());
    window.SetEnabled(kStartButton, false);
  }
  window.WriteText(kCandidateBox, "");
  // The pool is read where the window keeps it: a big pool feels every copy.
  window.LendText(kPoolBox, [&](std::string_view pool) { candidates = ExtractCandidates(pool, ticks); });
  ReturnFreedMemory();
  if (!candidates.empty()) window.WriteText(kCandidateBox, candidates);
  candidates = Text();
  RunStatusQuery(window);
  window.SetCaption(kStartButton, RestCaption());
  window.SetEnabled(kStartButton, true);
}

}  // namespace quorvel
