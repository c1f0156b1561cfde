// A list file of one's own, as a build for a system without the list names
// it: read instead of the system's, once, before the first question. Its own
// program, since the list is loaded once per process.

#include "check/public_suffix.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(PublicSuffixFileTest, AListFileOfItsOwnIsRead) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("quorvel-psl-" + std::to_string(std::random_device()()));
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  const std::string file = (folder / "list.dat").string();
  // The list's own text form; written now, so it is newer than the list
  // the library was built with and is the one taken.
  std::ofstream(file) << "// ===BEGIN ICANN DOMAINS===\n"
                         "cn\nquorvel-own.cn\n*.wild.cn\n!open.wild.cn\n"
                         "// ===END ICANN DOMAINS===\n"
                         "// ===BEGIN PRIVATE DOMAINS===\n"
                         "private-own.cn\n"
                         "// ===END PRIVATE DOMAINS===\n";
  SetPublicSuffixFile(file);
  struct Case {
    std::string domain;
    bool want;
  };
  const Case cases[] = {
      {"quorvel-own.cn", true}, {"QUORVEL-OWN.CN", true},
      {"x.wild.cn", true},      {"open.wild.cn", false},  // a wildcard and its exception
      {"private-own.cn", false},  // the private section does not count
      {"com.cn", false},          // not in this list
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.domain);
    EXPECT_EQ(IsPublicSuffix(c.domain), c.want);
  }
  // Asked once, the list stays: a later file changes nothing.
  SetPublicSuffixFile("/nonexistent/list.dat");
  EXPECT_TRUE(IsPublicSuffix("quorvel-own.cn"));
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace quorvel
