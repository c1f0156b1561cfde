#include "check/check_run.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "check/memory_controls.h"
#include "tests/check/standin_environment.h"
#include "text/encoding.h"

namespace quorvel {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

StandinEnvironment& standinAtStart = StandinEnvironment::Get();

// Twenty names in the layout the window starts with: lines 1-3 ".com",
// 4-13 ".cn", 14-16 ".top", 17-19 ".com", 20 ".com.cn". Line 9 is line 2's
// name under ".cn" and line 20 is line 17's name under ".com.cn", so each
// line gives exactly its own name.
const std::vector<std::string> kSampleNames = {
    "alpha7.com",  "brisk42.com", "quill.com",  "delta9.cn",   "ember.cn",
    "glade88.cn",  "harbor.cn",   "ivory3.cn",  "brisk42.cn",  "jasper.cn",
    "kilo5.cn",    "lumen.cn",    "maple21.cn", "orbit.top",   "pixel6.top",
    "quartz.top",  "river8.com",  "sable.com",  "willow4.com", "river8.com.cn",
};

std::string Join(const std::vector<std::string>& lines, std::string_view separator,
                 bool trailing) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += lines[i];
    if (trailing || i + 1 < lines.size()) out += separator;
  }
  return out;
}

class CheckRunTest : public testing::Test {
 protected:
  void SetUp() override {
    StandinEnvironment::Get().SetAnswer(nullptr);
    StandinEnvironment::Get().Server().ClearReceived();
    window_.logCalls = true;
    window_.captions[std::string(kStartButton)] = Gbk("开始");
    window_.enabled[std::string(kStartButton)] = true;
    window_.indexes[std::string(kInterfaceList)] = 0;
  }

  void Tick(std::initializer_list<int> boxes) {
    for (int box : boxes) window_.ticks[std::string(kSuffixStages[box - 1].checkBox)] = 1;
  }
  void TickAll() { Tick({1, 2, 3, 4, 5, 6}); }
  void SetPool(std::string pool) { window_.texts[std::string(kPoolBox)] = std::move(pool); }
  std::string Box(std::string_view name) { return window_.texts[std::string(name)]; }
  std::vector<std::string> Received() { return StandinEnvironment::Get().Server().Received(); }
  void ExpectButtonAtRest() {
    EXPECT_EQ(window_.captions[std::string(kStartButton)], Gbk("开始"));
    EXPECT_TRUE(window_.enabled[std::string(kStartButton)]);
  }

  MemoryControls window_;
  RegexMatcher matcher_;
};

TEST_F(CheckRunTest, NothingTickedLeavesBothBoxesEmptyAndSendsNothing) {
  SetPool(Join(kSampleNames, "\r\n", false));
  window_.texts[std::string(kCandidateBox)] = "left over";
  window_.texts[std::string(kResultBox)] = "typed by the user";
  OnStartClicked(window_, matcher_);
  EXPECT_EQ(Box(kCandidateBox), "");
  EXPECT_EQ(Box(kResultBox), "");
  EXPECT_THAT(Received(), IsEmpty());
  // The button was never made busy, and ends at rest.
  EXPECT_THAT(window_.Values("caption", kStartButton), ElementsAre(Gbk("开始")));
  ExpectButtonAtRest();
}

TEST_F(CheckRunTest, SamplePoolWithEverySuffix) {
  SetPool(Join(kSampleNames, "\r\n", false));
  TickAll();
  StandinEnvironment::Get().SetAnswer(
      StandinEnvironment::BlockOnly({"quill.com", "ember.cn", "river8.com.cn"}));
  OnStartClicked(window_, matcher_);

  const std::vector<std::string> kept = {
      "alpha7.com", "brisk42.com", "quill.com", "river8.com", "sable.com", "willow4.com",
      "delta9.cn", "ember.cn", "glade88.cn", "harbor.cn", "ivory3.cn", "brisk42.cn",
      "jasper.cn", "kilo5.cn", "lumen.cn", "maple21.cn",
      "orbit.top", "pixel6.top", "quartz.top", "river8.com.cn"};
  EXPECT_EQ(Box(kCandidateBox), Join(kept, "\r\n", true));
  // Every kept name was asked about once, in order, and the normal ones listed.
  EXPECT_THAT(Received(), ElementsAreArray(kept));
  std::vector<std::string> normal;
  for (const std::string& name : kept) {
    if (name != "quill.com" && name != "ember.cn" && name != "river8.com.cn") normal.push_back(name);
  }
  EXPECT_EQ(Box(kResultBox), Join(normal, "\r\n", true));

  // Busy while the run lasts, at rest again at the end.
  EXPECT_THAT(window_.Values("caption", kStartButton), ElementsAre(Gbk("正在处理中"), Gbk("开始")));
  EXPECT_THAT(window_.Values("enable", kStartButton), ElementsAre("0", "1"));
  ExpectButtonAtRest();
}

// The candidate box holds what the extraction gives (extraction_test.cpp
// has its rules); the click adds the box's text format and the button.
TEST_F(CheckRunTest, CandidateBoxHoldsTheExtraction) {
  struct Case {
    std::string name;
    std::string pool;
    std::vector<int> ticked;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"com.cn name under three suffixes", "shop8.com.cn", {1, 2, 6}, {"shop8.com.cn"}},
      {"same name in two cases", "mixed.com\r\nMIXED.COM\r\nmixed.com", {1}, {"mixed.com"}},
      {"COM.CN in capitals is dropped too", "SHOP.COM.CN", {2}, {}},
      {"empty pool", "", {1, 2, 3, 4, 5, 6}, {}},
      {"pool without a match", "hello\r\nworld.org\r\nshop-com", {1, 2, 3, 4, 5, 6}, {}},
      {"subdomain is cut off", "www.shop.com", {1}, {"shop.com"}},
      {"unticked suffixes add nothing", "a.com b.cn c.top", {4}, {"c.top"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window_ = MemoryControls();
    SetUp();
    SetPool(c.pool);
    window_.texts[std::string(kCandidateBox)] = "left over";
    window_.indexes[std::string(kInterfaceList)] = -1;  // no queries needed here
    for (int box : c.ticked) Tick({box});
    OnStartClicked(window_, matcher_);
    EXPECT_EQ(Box(kCandidateBox), Join(c.kept, "\r\n", true));
    ExpectButtonAtRest();
  }
}

TEST_F(CheckRunTest, OtherInterfaceSelectedSendsNothing) {
  SetPool("first.com\r\nsecond.cn");
  Tick({1, 2});
  window_.indexes[std::string(kInterfaceList)] = 1;
  window_.texts[std::string(kResultBox)] = "old";
  OnStartClicked(window_, matcher_);
  EXPECT_EQ(Box(kCandidateBox), "first.com\r\nsecond.cn\r\n");
  EXPECT_EQ(Box(kResultBox), "");
  EXPECT_THAT(Received(), IsEmpty());
  // The selection is looked at before every candidate.
  EXPECT_EQ(window_.Values("index", kInterfaceList).size(), 2u);
  ExpectButtonAtRest();
}

TEST_F(CheckRunTest, EveryRunStartsAfresh) {
  SetPool("again.com");
  Tick({1});
  OnStartClicked(window_, matcher_);
  OnStartClicked(window_, matcher_);
  // Nothing seen in the first run counts as seen in the second.
  EXPECT_EQ(Box(kCandidateBox), "again.com\r\n");
  EXPECT_EQ(Box(kResultBox), "again.com\r\n");
  EXPECT_THAT(Received(), ElementsAre("again.com", "again.com"));
}

}  // namespace
}  // namespace quorvel
