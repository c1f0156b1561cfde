#pragma once
// What the start button does. One run reads the pool of domains, writes the
// candidates of the ticked suffixes into the candidate box (extraction.h:
// whole domains, each once, public suffixes left out), then asks the
// block-status service about every candidate (status_query.h). The run
// drives the window only through Controls, so it knows nothing of the
// toolkit.
//
// Control names are UTF-8; every text written into a control is code page 936.

#include <string_view>

#include "check/controls.h"
#include "check/extraction.h"
#include "match/regex_matcher.h"
#include "text/text.h"

namespace quorvel {

inline constexpr std::string_view kPoolBox = "编辑框1";
inline constexpr std::string_view kCandidateBox = "编辑框2";
inline constexpr std::string_view kResultBox = "编辑框3";
inline constexpr std::string_view kInterfaceList = "组合框1";
inline constexpr std::string_view kStartButton = "按钮1";

// The whole click, start to end: reads the tick state of every suffix box,
// sets the start button to "正在处理中" and disabled when any suffix is
// ticked, clears the candidate box, reads the pool from the pool box (lent,
// not copied, where the window can), writes ExtractCandidates' result into
// the candidate box, runs RunStatusQuery, and finally sets the start button
// back to "开始" and enabled (also when nothing was ticked). matcher is the
// program's one matcher; the extraction does not use it, and leaves it as it
// was.
void OnStartClicked(Controls& window, RegexMatcher& matcher);

}  // namespace quorvel
