#include "check/lines.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

std::vector<std::string> Walked(std::string_view text) {
  std::vector<std::string> out;
  ForEachLine(text, [&](std::string_view line) { out.emplace_back(line); });
  return out;
}

std::vector<std::string> Split(std::string_view text) {
  const TextList list = SplitText(text, kLineBreak);
  return {list.begin(), list.end()};
}

// SplitText is the oracle: random texts over the bytes that matter (line
// break bytes, lead bytes of double-byte characters, a plain letter).
TEST(ForEachLineTest, SameAsSplitText) {
  const char alphabet[] = {'a', '\r', '\n', '\x81', '\xB0', 'c', '@', '\x80', '\xFF'};
  std::mt19937 random(12345);
  for (int round = 0; round < 20000; ++round) {
    std::string text(random() % 12, ' ');
    for (char& c : text) c = alphabet[random() % sizeof alphabet];
    SCOPED_TRACE(testing::PrintToString(text));
    ASSERT_EQ(Walked(text), Split(text));
  }
}

TEST(ForEachLineTest, Edges) {
  EXPECT_TRUE(Walked("").empty());
  EXPECT_EQ(Walked("a\r\n"), std::vector<std::string>{"a"});
  EXPECT_EQ(Walked("\r\n\r\nb"), (std::vector<std::string>{"", "", "b"}));
  // "\x81@" is one double-byte character; a CR cannot be a trail byte, so
  // a lead byte before one stands alone and the break is a break.
  EXPECT_EQ(Walked("x\x81@\r\n"), std::vector<std::string>{"x\x81@"});
  EXPECT_EQ(Walked("x\x81\r\n"), std::vector<std::string>{"x\x81"});
}

}  // namespace
}  // namespace quorvel
