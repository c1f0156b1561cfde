#include "app/window_text.h"

#include <gtest/gtest.h>

#include <string>

#include "text/encoding.h"

namespace quorvel {
namespace {

TEST(WindowTextTest, LineBreaksBecomeOneNewlineInTheWidget) {
  struct Case {
    std::string gbk;
    QString widget;
  };
  const Case cases[] = {
      {"", ""},
      {"a\r\nb", "a\nb"},
      {"a\rb", "a\nb"},
      {"a\nb", "a\nb"},
      {"a\r\r\nb", "a\n\nb"},
      {"\r\n\r\n", "\n\n"},
      {"a\r", "a\n"},
      {Gbk("域名\r\n正常"), QString::fromUtf8("域名\n正常")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.gbk));
    EXPECT_EQ(WidgetText(c.gbk), c.widget);
  }
}

TEST(WindowTextTest, WidgetTextComesBackAsGbkWithCrLf) {
  struct Case {
    QString widget;
    std::string gbk;
  };
  const Case cases[] = {
      {"", ""},
      {"a\nb\n", "a\r\nb\r\n"},
      {QString::fromUtf8("软件\u2029使用\u2028帮助"), Gbk("软件\r\n使用\r\n帮助")},
      // No code page 936 form.
      {QString::fromUtf8("a\u0E01b"), "a?b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.widget.toStdString());
    EXPECT_EQ(GbkFromWidget(c.widget), c.gbk);
  }
}

// Pasted text: each kind of line break becomes one CR LF, whatever runs of
// ASCII and other characters it stands between.
TEST(WindowTextTest, PastedTextComesInWithOneCrLfPerBreak) {
  struct Case {
    QString pasted;
    std::string gbk;
  };
  const Case cases[] = {
      {"", ""},
      {"a.com\r\nb.cn\rc.top\nd", "a.com\r\nb.cn\r\nc.top\r\nd"},
      {"a\r\r\nb", "a\r\n\r\nb"},
      {"\r", "\r\n"},
      {"\n\r", "\r\n\r\n"},
      {QString::fromUtf8("域名\r\n正常\u2028x\u2029"), Gbk("域名\r\n正常\r\nx\r\n")},
      {QString::fromUtf8("a\u0E01b 备用"), "a?b " + Gbk("备用")},
      {QString::fromUtf8("\U0001F600."), "?."},  // a surrogate pair is one character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pasted.toStdString());
    EXPECT_EQ(PastedGbk(c.pasted), c.gbk);
  }
}

// Every two-byte code of the GBK range that decodes to a real character comes
// back unchanged through the widget form, checked against the converter.
TEST(WindowTextTest, DoubleByteCharactersRoundTrip) {
  std::string all;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      const std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
      if (EncodeFromUtf16(DecodeToUtf16(pair, kCodePageGbk), kCodePageGbk) != pair) continue;
      all += pair;
      all += "\r\n";
    }
  }
  ASSERT_GT(all.size(), 40000u);
  EXPECT_EQ(GbkFromWidget(WidgetText(all)), all);
}

}  // namespace
}  // namespace quorvel
