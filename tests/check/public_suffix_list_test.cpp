// IsPublicSuffix asks the library only about names the loaded list could
// hold; every other name must be one the library would have answered no.
// Checked on every rule of the system's list (as written, with a label
// added, wildcards and exceptions filled in) against the library itself.
#include "check/public_suffix.h"

#include <libpsl.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(PublicSuffixListTest, SameAsTheLibraryForEveryRule) {
  const char* dist = psl_dist_filename();
  std::string path = dist == nullptr ? "" : dist;
  if (path.ends_with(".dafsa")) path.replace(path.size() - 6, 6, ".dat");
  std::ifstream file(path);
  if (!file) GTEST_SKIP() << "no list as text at " << path;
  // A list the library loads from a file is the caller's to free.
  const std::unique_ptr<psl_ctx_t, decltype(&psl_free)> owned(psl_latest(nullptr), &psl_free);
  const psl_ctx_t* library = owned.get();
  ASSERT_NE(library, nullptr);
  std::vector<std::string> names = {"com", "cn", "com.cn", "xn--55qx5d.cn", "xn--zz.cn", "a.b.c.d"};
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line.starts_with("//")) continue;
    std::string rule = line.substr(0, line.find_first_of(" \t\r"));
    if (rule.starts_with("!")) rule.erase(0, 1);
    if (rule.starts_with("*.")) rule.replace(0, 1, "zz9");
    if (rule.empty()) continue;
    names.push_back(rule);
    names.push_back("a1." + rule);
    names.push_back("xn--p1ai." + rule);
    const std::size_t dot = rule.find('.');
    if (dot != std::string::npos) names.push_back("q7" + rule.substr(dot));
  }
  ASSERT_GT(names.size(), 1000u);
  for (const std::string& name : names) {
    bool ascii = true;
    for (char c : name) ascii = ascii && (c & 0x80) == 0;
    if (!ascii) continue;  // candidates are ASCII
    SCOPED_TRACE(name);
    EXPECT_EQ(IsPublicSuffix(name),
              psl_is_public_suffix2(library, name.c_str(), PSL_TYPE_ICANN | PSL_TYPE_NO_STAR_RULE) != 0);
  }
}

}  // namespace
}  // namespace quorvel
