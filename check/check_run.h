#pragma once
// What the start button does. One run reads the pool of domains, picks out
// the candidates of each ticked suffix into the candidate box, drops
// repeats and the bare "com.cn", then asks the block-status service about
// every candidate (status_query.h). The run drives the window only through
// Controls, so it knows nothing of the toolkit.
//
// Control names are UTF-8; every text written into a control is code page 936.

#include <string_view>

#include "check/controls.h"
#include "match/regex_matcher.h"
#include "text/text.h"

namespace quorvel {

inline constexpr std::string_view kPoolBox = "编辑框1";
inline constexpr std::string_view kCandidateBox = "编辑框2";
inline constexpr std::string_view kResultBox = "编辑框3";
inline constexpr std::string_view kInterfaceList = "组合框1";
inline constexpr std::string_view kStartButton = "按钮1";

// One suffix: its check box, the suffix as the box shows it, and the pattern
// searched for it. The "." before the suffix is deliberately the
// any-character (not an escaped dot), and ".com.cn" holds a second one:
// "abc-com" is a ".com" candidate and "abc.com-cn" a ".com.cn" one. Users
// rely on what these patterns find, so they stay as they are.
struct SuffixStage {
  std::string_view checkBox;
  std::string_view suffix;
  std::string_view pattern;
};

// The stages in the order they run.
inline constexpr SuffixStage kSuffixStages[] = {
    {"选择框1", ".com", "[a-zA-Z0-9][-a-zA-Z0-9]{0,62}.com"},
    {"选择框2", ".cn", "[a-zA-Z0-9][-a-zA-Z0-9]{0,62}.cn"},
    {"选择框3", ".fun", "[a-zA-Z0-9][-a-zA-Z0-9]{0,62}.fun"},
    {"选择框4", ".top", "[a-zA-Z0-9][-a-zA-Z0-9]{0,62}.top"},
    {"选择框5", ".net", "[a-zA-Z0-9][-a-zA-Z0-9]{0,62}.net"},
    {"选择框6", ".com.cn", "[a-zA-Z0-9][-a-zA-Z0-9]{0,62}.com.cn"},
};

// The whole click, start to end: reads the pool from the pool box, clears
// the candidate box, runs ExtractCandidates, RemoveDuplicates and
// RunStatusQuery, and finally sets the start button back to "开始" and
// enabled (also when nothing was ticked). matcher is the program's one
// matcher; it keeps the last stage's search until its next Create.
void OnStartClicked(Controls& window, RegexMatcher& matcher);

// For each ticked suffix, in the order of kSuffixStages: sets the start
// button to "正在处理中" and disabled, searches pool for the suffix's pattern
// (letter case ignored, multiline off, every match, the pattern as it is) and
// appends each match followed by CR LF to the candidate box, one append per
// match. A refused pattern adds nothing. Unticked suffixes do nothing at all.
void ExtractCandidates(Controls& window, RegexMatcher& matcher, std::string_view pool);

// Reads the candidate box, clears it and writes back each CR LF-ended line
// once, at its first place, dropping lines equal to "com.cn" (lower case
// only; "COM.CN" stays). Lines are compared byte for byte, so letter case
// matters. An empty box stays empty.
void RemoveDuplicates(Controls& window);

}  // namespace quorvel
