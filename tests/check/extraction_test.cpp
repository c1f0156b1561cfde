#include "check/extraction.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "check/public_suffix.h"
#include "text/encoding.h"

namespace quorvel {
namespace {

// Stage numbers as the window counts its suffix boxes: 1 ".com", 2 ".cn",
// 3 ".fun", 4 ".top", 5 ".net", 6 ".com.cn".
SuffixTicks Ticks(std::initializer_list<int> boxes) {
  SuffixTicks ticks{};
  for (int box : boxes) ticks[static_cast<std::size_t>(box - 1)] = true;
  return ticks;
}

const SuffixTicks kAll = Ticks({1, 2, 3, 4, 5, 6});

std::string Lines(std::initializer_list<std::string> lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

TEST(ExtractionTest, WholeDomainsOnly) {
  struct Case {
    std::string name, pool;
    SuffixTicks ticks;
    std::string want;
  };
  const std::string label63(63, 'a'), label64(64, 'b'), label70(70, 'c');
  const Case cases[] = {
      // A suffix in the middle of a word is no suffix.
      {"community", "best.community", kAll, ""},
      {"network", "ok.network", kAll, ""},
      {"cnn", "shop.cnn", kAll, ""},
      {"topics", "go.topics.org", kAll, ""},
      {"funny", "so.funny", kAll, ""},
      // The dot is a dot: no letter, space or hyphen stands for it.
      {"telecom", "telecom", kAll, ""},
      {"welcome", "welcome", kAll, ""},
      {"hyphen before the suffix", "abc-com x_fun", kAll, ""},
      {"space before the suffix", "X.COM.CN Com.Cn", Ticks({1}), ""},
      {"double-byte character before the suffix", Gbk(u8"ab中com"), kAll, ""},
      {"control byte before the suffix", "ab\x1b" "com ab\x01" "cn ab\x7f" "net", kAll, ""},
      // A name goes on after ".com" when ".cn" follows.
      {"com.cn name, all ticked", "pearl7.com.cn", kAll, Lines({"pearl7.com.cn"})},
      {"com.cn name, .com alone", "pearl7.com.cn", Ticks({1}), ""},
      {"com.cn name, .cn alone", "pearl7.com.cn", Ticks({2}), ""},
      {"com.cn name, .fun alone", "pearl7.com.cn", Ticks({3}), ""},
      {"com.cn name, .top alone", "pearl7.com.cn", Ticks({4}), ""},
      {"com.cn name, .net alone", "pearl7.com.cn", Ticks({5}), ""},
      {"com.cn name, .com.cn alone", "pearl7.com.cn", Ticks({6}), Lines({"pearl7.com.cn"})},
      {"capitals and a second name", "X.COM.CN Com.Cn", kAll, Lines({"X.COM.CN"})},
      {"another suffix after the name", "a.com.org b.net.x9 c.top.-", kAll, Lines({"c.top"})},
      // Subdomains are cut to the last label, as before.
      {"subdomain", "www.abc.com", kAll, Lines({"abc.com"})},
      {"deep subdomain", "blog.news.riverside.cn", kAll, Lines({"riverside.cn"})},
      {"label and suffix both com", "x.com.com", Ticks({1}), Lines({"com.com"})},
      // What may stand around a domain.
      {"sentence end", "See abc.com. Or def.cn!", kAll, Lines({"abc.com", "def.cn"})},
      {"comma, semicolon, parentheses", "(abc.com),def.top;ghi.net", kAll,
       Lines({"abc.com", "def.top", "ghi.net"})},
      {"URL with path and port", "http://www.example-site.net:8080/path?x=1 https://a1.fun/",
       kAll, Lines({"a1.fun", "example-site.net"})},
      {"e-mail address", "write to name@mail.163.com", kAll, Lines({"163.com"})},
      {"full-width punctuation", Gbk(u8"备用：moonbay.fun，已续费。sun.cn、"), kAll,
       Lines({"sun.cn", "moonbay.fun"})},
      {"line breaks and tabs", "\tabc.com\r\ndef.com\nghi.com\r", Ticks({1}),
       Lines({"abc.com", "def.com", "ghi.com"})},
      // A second byte of a double-byte character may be an ASCII letter
      // ("乤" is 0x81 0x61, "a"); it is no letter before a name.
      {"double-byte character with a letter as its second byte", Gbk(u8"乤abc.com 丄def.cn"), kAll,
       Lines({"abc.com", "def.cn"})},
      // Letters, digits and hyphens around a name belong to a longer one.
      {"hyphen before the name", "-abc.com", kAll, ""},
      {"hyphen after the suffix", "abc.com-x", kAll, ""},
      {"digit after the suffix", "abc.com2", kAll, ""},
      // "_" and the letters of words in Latin, Greek or Cyrillic script
      // belong to the name: what follows them is no name of its own.
      {"underscore before", "config_h.com kit_name.com curl_build.com ip6_tnl.net under_score.com", kAll, ""},
      {"underscore around", "_abc.com abc.com_ _abc.com_", kAll, ""},
      {"Latin letter before", Gbk(u8"bücher.com éa.cn āb.top"), kAll, ""},
      {"Greek and Cyrillic letters before", Gbk(u8"λa.com Жb.com ёc.net"), kAll, ""},
      // Chinese and full-width characters stay boundaries, and so do the
      // symbols and signs among the double-byte characters.
      {"CJK and full-width before", Gbk(u8"网址abc.com ＡＢdef.net ｚghi.top №jkl.fun"), kAll,
       Lines({"abc.com", "jkl.fun", "ghi.top", "def.net"})},
      {"letters after the suffix", Gbk(u8"abc.comé xyz.cn中"), kAll, Lines({"abc.com", "xyz.cn"})},
      // "乢" is 0x81 0x5F: its second byte is "_", yet the character is none.
      {"double-byte character with \"_\" as its second byte", Gbk(u8"乢abc.com"), kAll, Lines({"abc.com"})},
      // No label starts or ends with "-".
      {"hyphen at the label's end", "tail-.com x--.com a-.cn", kAll, ""},
      {"hyphens inside, letters at both ends", "a-b.com 1--2.top", kAll, Lines({"a-b.com", "1--2.top"})},
      {"one-letter and one-digit labels", "x.com 7.net", kAll, Lines({"x.com", "7.net"})},
      {"a subdomain ending in a hyphen", "dev-.abc.com", kAll, Lines({"abc.com"})},
      {"hyphens inside the label", "x-y--z.net", kAll, Lines({"x-y--z.net"})},
      {"label of 63 characters", label63 + ".com", kAll, Lines({label63 + ".com"})},
      {"label of 64 characters", label64 + ".com", kAll, ""},
      {"label of 70 characters", label70 + ".net", kAll, ""},
      {"64 characters after a subdomain", "www." + label64 + ".top", kAll, ""},
      // Repeats are found without regard to letter case; the first
      // spelling met stays.
      {"mixed case repeats", "shop88.com\r\nSHOP88.COM\r\nShop88.Com", kAll, Lines({"shop88.com"})},
      {"capitals first", "SHOP88.COM shop88.com", kAll, Lines({"SHOP88.COM"})},
      {"spelling kept", "Mixed.Com", kAll, Lines({"Mixed.Com"})},
      {"repeat across stages", "a.cn b.com A.CN", kAll, Lines({"b.com", "a.cn"})},
      // Public suffixes are no candidates, in any case.
      {"com.cn alone", "com.cn", kAll, ""},
      {"public suffixes under .cn", "net.cn gov.cn bj.cn Gov.Cn COM.CN ac.cn", kAll, ""},
      {"net.cn inside a name", "a.net.cn", kAll, ""},
      // A candidate is one label and the suffix, so a name under another
      // public suffix gives only that suffix, which is dropped.
      {"names under gov.cn and bj.cn", "shop.gov.cn x.bj.cn", kAll, ""},
      // Stage order first, then pool order.
      {"stage order", "z.net y.top x.fun w.cn v.com u.com.cn", kAll,
       Lines({"v.com", "w.cn", "x.fun", "y.top", "z.net", "u.com.cn"})},
      {"unticked suffixes add nothing", "a.com b.cn c.top", Ticks({4}), Lines({"c.top"})},
      {"nothing ticked", "a.com", SuffixTicks{}, ""},
      {"empty pool", "", kAll, ""},
      {"pool without a match", "hello\r\nworld.org\r\n", kAll, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + ": " + testing::PrintToString(c.pool));
    EXPECT_EQ(ExtractCandidates(c.pool, c.ticks), c.want);
    RegexMatcher matcher;
    EXPECT_EQ(ExtractCandidatesWithPatterns(c.pool, c.ticks, matcher), c.want) << "by the patterns";
    EXPECT_EQ(ExtractCandidates(GbkToUtf8(c.pool), c.ticks, PoolEncoding::kUtf8), c.want) << "UTF-8";
  }
}

// The patterns' extraction keeps the last stage's search in the matcher
// and gives what the scan gives.
TEST(ExtractionTest, ByThePatterns) {
  RegexMatcher matcher;
  const std::string pool = "www.a1.com b2.cn a1.com.cn";
  EXPECT_EQ(ExtractCandidatesWithPatterns(pool, kAll, matcher), Lines({"a1.com", "b2.cn", "a1.com.cn"}));
  EXPECT_EQ(matcher.MatchCount(), 1);
  EXPECT_EQ(matcher.MatchText(1), "a1.com.cn");
  // A second call starts afresh: nothing counts as seen.
  EXPECT_EQ(ExtractCandidatesWithPatterns(pool, kAll, matcher), Lines({"a1.com", "b2.cn", "a1.com.cn"}));
}

// Enough domains that the set of those met grows many times over, each
// met again later in capitals and inside a longer name.
TEST(ExtractionTest, RepeatsFoundAmongManyDomains) {
  std::string pool, want, again;
  for (int i = 0; i < 5000; ++i) {
    const std::string name = "name" + std::to_string(i) + "x.com";
    pool += name + "\r\n";
    want += name + "\r\n";
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    again += "www." + upper + " com.cn COM.CN\r\n";
  }
  EXPECT_EQ(ExtractCandidates(pool + again, kAll), want);
}

TEST(PublicSuffixTest, IcannSectionInAnyCase) {
  struct Case {
    std::string domain;
    bool want;
  };
  const Case cases[] = {
      {"com.cn", true},  {"COM.CN", true},         {"Gov.Cn", true},   {"bj.cn", true},
      {"net.cn", true},  {"com", true},            {"cn", true},       {"xn--55qx5d.cn", true},
      {"abc.com", false}, {"shop8.com.cn", false}, {"com.com", false}, {"", false},
      // The private section (names a company hands out) does not count.
      {"blogspot.com", false}, {"uk.com", false},
      // A wildcard rule and its exception; a name beyond ASCII in punycode.
      {"x.ck", true}, {"www.ck", false}, {"a.kawasaki.jp", true}, {"city.kawasaki.jp", false},
      {"xn--io0a7i.cn", true}, {"xn--abc.cn", false}, {"abc.xn--55qx5d.cn", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.domain);
    EXPECT_EQ(IsPublicSuffix(c.domain), c.want);
  }
}

}  // namespace
}  // namespace quorvel
