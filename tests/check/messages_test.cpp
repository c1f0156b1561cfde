// The translation hook, the placeholders and the catalogue reader the window
// uses for its Chinese texts, against the catalogue this build made.

#include "check/messages.h"

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "check/suggest.h"

namespace quorvel {
namespace {

TEST(MessagesTest, FillPutsValuesInTheirPlaces) {
  struct Case {
    std::string pattern;
    std::vector<std::string> values;
    std::string want;
  };
  const Case cases[] = {
      {"{1} of {2}", {"a", "b"}, "a of b"},
      {"{2} before {1}", {"a", "b"}, "b before a"},  // a translation may reorder
      {"{1}{1}", {"x"}, "xx"},
      {"{3} stays", {"a"}, "{3} stays"},             // no value for it
      {"{domain} and {0} and {", {"a"}, "{domain} and {0} and {"},
      {"“{1}”必须是整数", {"parallel"}, "“parallel”必须是整数"},
      {"", {"a"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    std::string got;
    // Fill gets its values as a braced list, whose length is fixed when this compiles, so each
    // count needs its own case. A row with no values or more than two would leave got empty and
    // never reach Fill.
    switch (c.values.size()) {
      case 1: got = Fill(c.pattern, {c.values[0]}); break;
      case 2: got = Fill(c.pattern, {c.values[0], c.values[1]}); break;
    }
    EXPECT_EQ(got, c.want);
  }
}

// Stands in for a real translator: the prefix shows that the text came through the hook, and the
// rest shows which English text was handed over.
std::string Chinese(const char* english) { return std::string("中:") + english; }

TEST(MessagesTest, TrGoesThroughTheHookWhenOneIsSet) {
  EXPECT_EQ(Tr("unknown key \"{1}\""), "unknown key \"{1}\"");
  SetTranslator(&Chinese);
  EXPECT_EQ(Tr("x"), "中:x");
  // The hook outlives this test, so it is taken out again; left in, later calls of Tr in the same
  // process would still get the prefix.
  SetTranslator(nullptr);
  EXPECT_EQ(Tr("x"), "x");
}

// Binary mode keeps the catalogue's bytes as they are on disk. A file that cannot be opened gives
// an empty string, not an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

TEST(MessagesTest, TheCatalogueHoldsTheChineseTexts) {
  const std::string bytes = ReadFile(QUORVEL_CHINESE_CATALOGUE);
  ASSERT_FALSE(bytes.empty()) << QUORVEL_CHINESE_CATALOGUE;
  MessageCatalog catalogue;
  ASSERT_TRUE(catalogue.Load(bytes));
  EXPECT_GT(catalogue.Size(), 30u);
  // The key is the English text with its placeholders still in it; values go in only after the
  // lookup, into the translation.
  const std::string* found = catalogue.Find("unknown key \"{1}\"; did you mean \"{2}\"?");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(Fill(*found, {"paralel", "parallel"}), "未知的键“paralel”；您是不是想写“parallel”？");
  EXPECT_EQ(catalogue.Find("no such text"), nullptr);
  EXPECT_EQ(catalogue.Find(""), nullptr);  // the header is not a translation
}

TEST(MessagesTest, WhatIsNoCatalogueIsRefused) {
  const std::string good = ReadFile(QUORVEL_CHINESE_CATALOGUE);
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string pointsOutside = good;
  // In a little-endian catalogue these are the three low bytes of the offset, which becomes at
  // least 0xFFFFFF, about 16.7 million.
  pointsOutside[16] = '\xff';  // the offset of the translations' table, far past the end
  pointsOutside[17] = '\xff';
  pointsOutside[18] = '\xff';
  const Case cases[] = {
      {"empty", ""},
      {"not a catalogue", std::string(64, 'x')},
      {"cut short", good.substr(0, 40)},
      {"a table past the end", pointsOutside},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MessageCatalog catalogue;
    EXPECT_FALSE(catalogue.Load(c.bytes));
    // A refused load must leave no entries behind, even when the header itself was readable.
    EXPECT_EQ(catalogue.Size(), 0u);
  }
}

TEST(SuggestTest, EditDistance) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  const Case cases[] = {
      {"", "", 0},           {"abc", "abc", 0},          {"", "abc", 3},
      {"paralel", "parallel", 1}, {"retires", "retries", 1},  // a swap is one edit
      {"kitten", "sitting", 3},   {"ab", "ba", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(EditDistance(c.a, c.b), c.want);
    // The distance must not depend on which word comes first.
    EXPECT_EQ(EditDistance(c.b, c.a), c.want);
  }
}

TEST(SuggestTest, ATieGivesNoHint) {
  const std::string_view known[] = {"cat", "car"};
  // "cax" is one edit from both "cat" and "car", so neither is nearest.
  EXPECT_EQ(NearestKnown("cax", known), std::nullopt);
  EXPECT_EQ(NearestKnown("cat", known), std::nullopt);  // known already
  // The span holds only "cat", one edit away; with "car" in it too, "cab" would tie as well.
  EXPECT_EQ(NearestKnown("cab", std::span<const std::string_view>(known, 1)), "cat");
}

}  // namespace
}  // namespace quorvel
