#include "match/engine_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "text/encoding.h"

namespace quorvel {
namespace {

// The matcher's converters copy ASCII stretches themselves and hand only the
// rest to the code-page converter; whatever the bytes, the result must be
// the converter's own result for the whole text.
class EngineTextTest : public testing::TestWithParam<int> {
 protected:
  void SetUp() override { SetSystemCodePage(GetParam()); }
  void TearDown() override { SetSystemCodePage(kCodePageGbk); }
};

TEST_P(EngineTextTest, AgreesWithTheConverterOnRandomBytes) {
  const int codePage = GetParam();
  std::mt19937 random(12345);
  // Bytes that make decoders choose: ASCII that can be a GBK trail byte,
  // lead bytes, bytes valid in neither position, UTF-8 continuation bytes.
  const unsigned char picks[] = {'a', '0', '.', '\n', '\r', 0x40, 0x7F, 0x80, 0x81, 0xA1,
                                 0xB0, 0xD6, 0xFE, 0xFF, 0xC3, 0xE4, 0xF0, 0x9F, 0xBF, 0x30};
  std::uniform_int_distribution<int> pick(0, sizeof picks - 1);
  std::uniform_int_distribution<int> length(0, 12);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int n = length(random); n > 0; --n) text.push_back(static_cast<char>(picks[pick(random)]));
    SCOPED_TRACE(testing::PrintToString(text));
    const std::u16string units = DecodeToUtf16(text, codePage);
    ASSERT_EQ(ToEngineText(text), units);
    ASSERT_EQ(FromEngineText(units), EncodeFromUtf16(units, codePage));
  }
}

TEST_P(EngineTextTest, AgreesWithTheConverterOnRandomUnits) {
  const int codePage = GetParam();
  std::mt19937 random(54321);
  const char16_t picks[] = {u'a', u'\n', 0x7F, 0x80, 0xFF, 0x4E2D, 0x3000, 0x20AC,
                            0xD83D, 0xDE00, 0xFFFD, 0xE000, 0x0100};
  std::uniform_int_distribution<int> pick(0, sizeof picks / sizeof picks[0] - 1);
  std::uniform_int_distribution<int> length(0, 10);
  for (int round = 0; round < 20000; ++round) {
    std::u16string units;
    for (int n = length(random); n > 0; --n) units.push_back(picks[pick(random)]);
    ASSERT_EQ(FromEngineText(units), EncodeFromUtf16(units, codePage)) << round;
  }
}

INSTANTIATE_TEST_SUITE_P(CodePages, EngineTextTest,
                         testing::Values(kCodePageGbk, kCodePageUtf8, 1252));

}  // namespace
}  // namespace quorvel
