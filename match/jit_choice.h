#pragma once
// Which patterns the compiled (JIT) matcher may run. The JIT of the PCRE2
// we build against (10.42) gives wrong answers for some patterns that the
// interpreter gets right, among them
//   "(1|)b*1" over "1"          (an alternative that can match nothing),
//   "(a)?\1+x" over "x"         (a repeated backreference to an unset group),
//   "(a)?(?!\1+?)x" over "x"    (a lazy repeat of one, inside a lookahead).
// The JIT is kept for a plain subset of the syntax in which it agrees with
// the interpreter; a random differential test against the interpreter
// guards that claim (tests/match/jit_choice_test.cpp).

#include <string_view>

namespace quorvel {

// True when pattern (in engine text, as compiled) uses only: literal
// characters; escaped punctuation; \d \D \w \W \s \S \n \r \t \f \v, \xHH and
// \uHHHH; "."; bracket classes made of those; the assertions ^ $ \b \B;
// capturing groups, "(?:", "(?=" and "(?!"; alternation in which no
// alternative can match the empty text; and greedy repetition ("*", "+",
// "?", "{n}", "{n,}", "{n,m}") of anything but an assertion. False for
// everything else: backreferences (and every escaped digit), lazy or
// possessive repetition, any other group or escape, a "{" that is not a
// repetition, and anything unbalanced.
bool SuitsJit(std::u16string_view pattern);

}  // namespace quorvel
