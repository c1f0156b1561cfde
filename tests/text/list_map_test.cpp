// TextList indexing and TextMap insertion against a plain linear map.
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "text/text.h"

namespace quorvel {
namespace {

TEST(TextListTest, AppendCopiesAndIndexesFromOne) {
  TextList list;
  EXPECT_EQ(list.Count(), 0);
  std::string member = "a";
  list.Append(member);
  member = "changed";
  list.Append("");
  list.Append(std::string("\xB0\xA1"));
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list[1], "a");
  EXPECT_EQ(list[2], "");
  EXPECT_EQ(list[3], "\xB0\xA1");
  list[2] = "b";
  EXPECT_EQ(std::vector<std::string>(list.begin(), list.end()),
            (std::vector<std::string>{"a", "b", "\xB0\xA1"}));
}

TEST(TextMapTest, InsertTellsWhetherTheKeyWasNew) {
  struct Step {
    std::string key;
    bool want;
  };
  const Step steps[] = {
      {"abc", true}, {"abc", false}, {"ABC", true},   // letter case matters
      {"", true},    {"", false},    {"abc ", true},  // no trimming either
      {"\xB0\xA1", true}, {"\xB0\xA1", false}, {"\xB0", true},
      {"ab", true}, {"a", true},                      // a prefix is another key
  };
  TextMap map;
  std::vector<std::string> order;
  for (const Step& s : steps) {
    SCOPED_TRACE("key '" + s.key + "'");
    EXPECT_EQ(map.Insert(s.key, 0.0), s.want);
    if (s.want) order.push_back(s.key);
  }
  ASSERT_EQ(map.Count(), static_cast<int>(order.size()));
  for (int i = 0; i < map.Count(); ++i) EXPECT_EQ(map.KeyAt(i), order[i]);
}

TEST(TextMapTest, RefusedInsertKeepsTheFirstValue) {
  TextMap map;
  EXPECT_TRUE(map.Insert("k", Text("first")));
  EXPECT_FALSE(map.Insert("k", 2.0));
  ASSERT_EQ(map.Count(), 1);
  EXPECT_EQ(std::get<Text>(map.ValueAt(0)), "first");
  EXPECT_TRUE(map.Insert("b", ByteSet{0, 1}));
  EXPECT_TRUE(map.Insert("t", true));
  EXPECT_TRUE(map.Insert("d", DateTime{45000.5}));
  EXPECT_EQ(std::get<ByteSet>(map.ValueAt(1)), (ByteSet{0, 1}));
}

// A map used as a set keeps no values until the first value other than 0
// arrives; the earlier entries must still read back as 0.
TEST(TextMapTest, ValuesAfterAnAllZeroStart) {
  TextMap map;
  EXPECT_TRUE(map.Insert("a", 0.0));
  EXPECT_TRUE(map.Insert("b", 0.0));
  EXPECT_TRUE(map.Insert("c", -0.0));
  EXPECT_TRUE(map.Insert("d", Text("x")));
  EXPECT_EQ(std::get<double>(map.ValueAt(0)), 0.0);
  EXPECT_TRUE(std::signbit(std::get<double>(map.ValueAt(2))));
  EXPECT_EQ(std::get<Text>(map.ValueAt(3)), "x");
}

// Random keys from a small alphabet repeat often; the map must agree with a
// linear search over the keys in insertion order at every step.
TEST(TextMapTest, AgreesWithLinearReference) {
  for (const bool reserved : {false, true}) {
    SCOPED_TRACE(reserved ? "reserved up front" : "grown on demand");
    std::mt19937 rng(7);
    const char alphabet[] = {'a', 'A', '.', '\xB0', '\xA1'};
    TextMap map;
    if (reserved) map.Reserve(3000, 10000);
    std::vector<std::string> reference;
    for (int i = 0; i < 20000; ++i) {
      std::string key(rng() % 6, ' ');
      for (char& c : key) c = alphabet[rng() % sizeof alphabet];
      bool isNew = true;
      for (const std::string& k : reference) {
        if (k == key) {
          isNew = false;
          break;
        }
      }
      if (isNew) reference.push_back(key);
      ASSERT_EQ(map.Insert(key, 0.0), isNew) << "step " << i;
    }
    ASSERT_EQ(map.Count(), static_cast<int>(reference.size()));
    for (std::size_t i = 0; i < reference.size(); ++i) EXPECT_EQ(map.KeyAt(i), reference[i]);
  }
}

TEST(TextMapTest, ManyKeysThroughGrowth) {
  constexpr int kKeys = 200000;
  TextMap map;
  for (int i = 0; i < kKeys; ++i) ASSERT_TRUE(map.Insert("d" + std::to_string(i) + ".com", 0.0));
  for (int i = 0; i < kKeys; i += 7) ASSERT_FALSE(map.Insert("d" + std::to_string(i) + ".com", 0.0));
  ASSERT_EQ(map.Count(), kKeys);
  EXPECT_EQ(map.KeyAt(0), "d0.com");
  EXPECT_EQ(map.KeyAt(map.Count() - 1), "d199999.com");
}

}  // namespace
}  // namespace quorvel
