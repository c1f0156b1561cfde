#include "check/interfaces.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "check/status_query.h"
#include "text/encoding.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

TEST(InterfacesTest, GoodFileKeepsOrderAndFillsDefaults) {
  const InterfacesLoad load = ParseInterfaces(R"(# two services
[[interface]]
name = "乙号"
prefix = "http://127.0.0.1:8765/4hq8tvwd/wxcheck?url="

[[interface]]
name = "甲号"
prefix = "HTTPS://checker.example.net/c?url="
marker = "正常"
encoding = "gbk"
parallel = 64
interval_ms = 50
retries = 10
)",
                                              "f.toml");
  ASSERT_EQ(load.error, "");
  EXPECT_EQ(load.file, "f.toml");
  ASSERT_EQ(load.interfaces.size(), 2u);
  const Interface& first = load.interfaces[0];
  EXPECT_EQ(first.name, "乙号");
  EXPECT_EQ(first.prefix, "http://127.0.0.1:8765/4hq8tvwd/wxcheck?url=");
  EXPECT_EQ(first.marker, Gbk("域名正常"));
  EXPECT_EQ(first.encoding, AnswerEncoding::kUtf8);
  EXPECT_EQ(first.parallel, 1);
  EXPECT_EQ(first.interval, 0ms);
  EXPECT_EQ(first.retries, 0);
  const Interface& second = load.interfaces[1];
  EXPECT_EQ(second.name, "甲号");
  EXPECT_EQ(second.prefix, "HTTPS://checker.example.net/c?url=");
  EXPECT_EQ(second.marker, Gbk("正常"));
  EXPECT_EQ(second.encoding, AnswerEncoding::kGbk);
  EXPECT_EQ(second.parallel, 64);
  EXPECT_EQ(second.interval, 50ms);
  EXPECT_EQ(second.retries, 10);
}

// Each fault is refused with the line it stands on, so the user can find it.
TEST(InterfacesTest, FaultsNameTheirLine) {
  const std::string good = "[[interface]]\nname = \"a\"\nprefix = \"http://h/?url=\"\n";
  struct Case {
    std::string toml;
    std::string wantStart;  // "file:line: "
    std::string wantPart;   // what is wrong, in part
  };
  const Case cases[] = {
      {"[[interface]]\nprefix = \"http://h/?url=\"\n", "f.toml:1: ", "no \"name\""},
      {good + "\n[[interface]]\nname = \"b\"\n", "f.toml:5: ", "no \"prefix\""},
      {good + "\n[[interface]]\nname = \"a\"\nprefix = \"http://h/?url=\"\n", "f.toml:6: ", "\"a\" is used twice"},
      {"[[interface]]\nname = 5\nprefix = \"http://h/?url=\"\n", "f.toml:2: ", "\"name\" must be a text"},
      {good + "parallel = \"4\"\n", "f.toml:4: ", "\"parallel\" must be a whole number"},
      {good + "retries = 1.5\n", "f.toml:4: ", "\"retries\" must be a whole number"},
      {good + "marker = [\"x\"]\n", "f.toml:4: ", "\"marker\" must be a text"},
      {"[[interface]]\nname = \"a\"\nprefix = \"ftp://h/?url=\"\n", "f.toml:3: ", "\"prefix\" must be an http://"},
      {"[[interface]]\nname = \"a\"\nprefix = \"http://h/?url= x\"\n", "f.toml:3: ", "\"prefix\" must be"},
      {"[[interface]]\nname = \"a\"\nprefix = \"http:///?url=\"\n", "f.toml:3: ", "\"prefix\" must be"},
      // The right shape, but no request could ever be sent: refused at once, saying why.
      {"[[interface]]\nname = \"a\"\nprefix = \"http://h?url=\"\n", "f.toml:3: ",
       "\"prefix\" has no \"/\" between the host and the query"},
      {"[[interface]]\nname = \"a\"\nprefix = \"http://user@h/?url=\"\n", "f.toml:3: ",
       "\"prefix\" holds user information (\"user@\" before the host)"},
      {"[[interface]]\nname = \"a\"\nprefix = \"http://h:99999/?url=\"\n", "f.toml:3: ",
       "\"prefix\" names the port \"99999\", but a port is a number from 1 to 65535"},
      {"[[interface]]\nname = \"a\"\nprefix = \"http://h:8o8o/?url=\"\n", "f.toml:3: ", "names the port \"8o8o\""},
      {"[[interface]]\nname = \"a\"\nprefix = \"http://[::1/?url=\"\n", "f.toml:3: ", "no IPv6 address"},
      {"[[interface]]\nname = \"a\"\nprefix = \"http://h:8080\"\n", "f.toml:3: ", "has no \"/\" after the host"},
      {good + "parallel = 0\n", "f.toml:4: ", "\"parallel\" must be from 1 to 64 (it is 0)"},
      {good + "parallel = 65\n", "f.toml:4: ", "\"parallel\" must be from 1 to 64 (it is 65)"},
      {good + "interval_ms = -1\n", "f.toml:4: ", "\"interval_ms\" must be from 0"},
      {good + "retries = 11\n", "f.toml:4: ", "\"retries\" must be from 0 to 10"},
      {good + "encoding = \"latin1\"\n", "f.toml:4: ", "\"encoding\" must be \"UTF-8\" or \"GBK\""},
      {good + "marker = \"\"\n", "f.toml:4: ", "\"marker\" must not be empty"},
      {good + "paralel = 2\n", "f.toml:4: ", "unknown key \"paralel\""},
      {"timeout = 3\n" + good, "f.toml:1: ", "unknown key \"timeout\""},
      {good + "name = \"unterminated\n", "f.toml:4: ", ""},
      {good + "[interface]\n", "f.toml:4: ", ""},
      {"", "f.toml:1: ", "no [[interface]] table"},
      {"interface = 3\n", "f.toml:1: ", "[[interface]] tables"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.toml);
    const InterfacesLoad load = ParseInterfaces(c.toml, "f.toml");
    EXPECT_TRUE(load.interfaces.empty());
    EXPECT_EQ(load.error.substr(0, c.wantStart.size()), c.wantStart) << load.error;
    EXPECT_NE(load.error.find(c.wantPart), std::string::npos) << load.error;
    EXPECT_EQ(load.error.find('\n'), std::string::npos) << "one line";
  }
}

class InterfacesFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quorvel-interfaces-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    for (const char* name : kVariables) {
      const char* value = std::getenv(name);
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  void TearDown() override {
    for (std::size_t i = 0; i < saved_.size(); ++i) {
      if (saved_[i]) {
        setenv(kVariables[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(kVariables[i]);
      }
    }
    std::filesystem::remove_all(dir_);
  }
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  static constexpr const char* kVariables[] = {kInterfacesFileVariable, "XDG_CONFIG_HOME", "HOME"};
  std::string dir_;
  std::vector<std::optional<std::string>> saved_;
};

TEST_F(InterfacesFileTest, AMissingFileNamedByTheVariableIsAnError) {
  const std::string named = dir_ + "/typo.toml";
  setenv(kInterfacesFileVariable, named.c_str(), 1);
  const InterfacesLoad load = LoadInterfaces(InterfacesFilePath());
  EXPECT_EQ(load.error, named + ": no such file (named by QUORVEL_INTERFACES)");
  EXPECT_TRUE(load.interfaces.empty());
}

TEST_F(InterfacesFileTest, MissingFileGivesTheBuiltInInterface) {
  const InterfacesLoad load = LoadInterfaces(dir_ + "/none.toml");
  EXPECT_EQ(load.error, "");
  EXPECT_EQ(load.file, "");
  ASSERT_EQ(load.interfaces.size(), 1u);
  EXPECT_EQ(load.interfaces[0].name, "①号接口");
  EXPECT_EQ(load.interfaces[0].prefix, CheckUrlPrefix());
  EXPECT_EQ(load.interfaces[0].parallel, 1);
  EXPECT_EQ(load.interfaces[0].marker, Gbk("域名正常"));
}

TEST_F(InterfacesFileTest, FileIsReadAndItsFaultsNameIt) {
  const std::string good = Write("good.toml", "[[interface]]\nname = \"x\"\nprefix = \"http://h/?url=\"\n");
  const InterfacesLoad load = LoadInterfaces(good);
  EXPECT_EQ(load.error, "");
  EXPECT_EQ(load.file, good);
  ASSERT_EQ(load.interfaces.size(), 1u);
  EXPECT_EQ(load.interfaces[0].name, "x");

  const std::string bad = Write("bad.toml", "[[interface]]\nname = \"x\"\nprefix = \"http://h/?url=\"\nparallel = 0\n");
  EXPECT_EQ(LoadInterfaces(bad).error.substr(0, bad.size() + 4), bad + ":4: ");
}

TEST_F(InterfacesFileTest, PathThatCannotBeReadIsAnError) {
  InterfacesLoad load = LoadInterfaces(dir_);
  EXPECT_TRUE(load.interfaces.empty());
  EXPECT_EQ(load.error, dir_ + ": cannot be read");
  if (geteuid() != 0) {  // permissions do not stop the superuser
    const std::string locked = Write("locked.toml", "[[interface]]\n");
    chmod(locked.c_str(), 0);
    load = LoadInterfaces(locked);
    EXPECT_TRUE(load.interfaces.empty());
    EXPECT_EQ(load.error, locked + ": cannot be read");
  }
}

TEST_F(InterfacesFileTest, WhereTheFileIsLookedFor) {
  struct Case {
    std::optional<std::string> named, config, home;
    std::string want;
  };
  const Case cases[] = {
      {"/etc/q.toml", "/cfg", "/home/u", "/etc/q.toml"},
      {"", "/cfg", "/home/u", "/cfg/quorvel/interfaces.toml"},
      {std::nullopt, "/cfg", "/home/u", "/cfg/quorvel/interfaces.toml"},
      // A relative XDG_CONFIG_HOME is not a valid one and is passed over.
      {std::nullopt, "cfg", "/home/u", "/home/u/.config/quorvel/interfaces.toml"},
      {std::nullopt, "", "/home/u", "/home/u/.config/quorvel/interfaces.toml"},
      {std::nullopt, std::nullopt, "/home/u", "/home/u/.config/quorvel/interfaces.toml"},
      {std::nullopt, std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    const std::optional<std::string> values[] = {c.named, c.config, c.home};
    for (std::size_t i = 0; i < 3; ++i) {
      if (values[i]) {
        setenv(kVariables[i], values[i]->c_str(), 1);
      } else {
        unsetenv(kVariables[i]);
      }
    }
    EXPECT_EQ(InterfacesFilePath(), c.want);
  }
}

}  // namespace
}  // namespace quorvel
