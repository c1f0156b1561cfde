#include "cli/output.h"

#include <string>

#include <gtest/gtest.h>

namespace quorvel::cli {
namespace {

// Candidates are whole domains and hold none of these characters; the
// fields are escaped all the same, since a line of jsonl or tsv that a
// stray byte breaks would mislead every program reading it.
TEST(OutputTest, JsonAndTsvFieldsEscapeWhatWouldBreakALine) {
  struct Case {
    std::string in, json, tsv;
  };
  const Case cases[] = {
      {"a.com", R"("a.com")", "a.com"},
      {"", R"("")", ""},
      {"say\"x", R"("say\"x")", "say\"x"},
      {"back\\x", R"("back\\x")", "back\\\\x"},
      {"tab\tx", R"("tab\tx")", "tab\\tx"},
      {"cr\rlf\n", R"("cr\rlf\n")", "cr\\rlf\\n"},
      {std::string("nul\0x", 5), R"("nul\u0000x")", std::string("nul\0x", 5)},
      {"\x01", R"("\u0001")", "\x01"},
      {"\x1f", R"("\u001f")", "\x1f"},
      {"\x7f", R"("\u007f")", "\x7f"},
      {"\b\f", R"("\b\f")", "\b\f"},
      {"\x1b[31m", R"("\u001b[31m")", "\x1b[31m"},
      {"\xE4\xB8\xAD.cn", "\"\xE4\xB8\xAD.cn\"", "\xE4\xB8\xAD.cn"},  // non-ASCII stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(JsonString(c.in), c.json);
    EXPECT_EQ(TsvField(c.in), c.tsv);
  }
}

}  // namespace
}  // namespace quorvel::cli
