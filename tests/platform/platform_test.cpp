/*
 * Checks the platform layer against the real process: where the user's configuration file lies,
 * how a failed open is reported, and what counts as a terminal. The path tests rewrite environment
 * variables that the whole process shares, so each first creates a SavedVariables, whose
 * destructor restores them through SetVariable. The Windows and XDG path tests exclude each other
 * at compile time; the last two tests run on both.
 */
#include "platform/platform.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvel::platform {
namespace {

void SetVariable(const char* name, const std::optional<std::string>& value) {
#if defined(_WIN32)
  // An empty value removes the variable there; the cases below need none set
  // to the empty text on Windows.
  _putenv_s(name, value ? value->c_str() : "");
#else
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
#endif
}

// Puts the variables back as they were when the test ends.
class SavedVariables {
 public:
  explicit SavedVariables(std::vector<const char*> names) : names_(std::move(names)) {
    for (const char* name : names_) {
      const char* value = std::getenv(name);
      // The text is copied because later changes to the environment may invalidate getenv's
      // pointer; nullopt keeps "unset" apart from "empty".
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  ~SavedVariables() {
    for (std::size_t i = 0; i < names_.size(); ++i) SetVariable(names_[i], saved_[i]);
  }

 private:
  // Only the pointers are kept, so the names must outlive this object, as string literals do.
  // saved_[i] belongs to names_[i].
  std::vector<const char*> names_;
  std::vector<std::optional<std::string>> saved_;
};

#if defined(_WIN32)
TEST(UserConfigFileTest, InTheRoamingApplicationDataFolder) {
  SavedVariables saved({"APPDATA", "HOME", "XDG_CONFIG_HOME"});
  SetVariable("HOME", "C:\\home");
  SetVariable("XDG_CONFIG_HOME", "C:\\xdg");  // not looked at on Windows
  struct Case {
    std::optional<std::string> appData;
    std::string want;
  };
  // The forward slash in the argument comes back as a backslash.
  const Case cases[] = {
      {"C:\\Users\\u\\AppData\\Roaming", "C:\\Users\\u\\AppData\\Roaming\\quorvel\\interfaces.toml"},
      {"D:\\配置", "D:\\配置\\quorvel\\interfaces.toml"},
      {std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    SetVariable("APPDATA", c.appData);
    EXPECT_EQ(UserConfigFile("quorvel/interfaces.toml"), c.want);
  }
}
#else
TEST(UserConfigFileTest, InTheXdgConfigurationFolder) {
  SavedVariables saved({"XDG_CONFIG_HOME", "HOME"});
  struct Case {
    std::optional<std::string> config, home;
    std::string want;
  };
  // An empty HOME counts as none: the result is empty, not "/.config/quorvel/interfaces.toml".
  const Case cases[] = {
      {"/cfg", "/home/u", "/cfg/quorvel/interfaces.toml"},
      {"cfg", "/home/u", "/home/u/.config/quorvel/interfaces.toml"},  // a relative one is invalid
      {"", "/home/u", "/home/u/.config/quorvel/interfaces.toml"},
      {std::nullopt, "", ""},
      {std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // Both are set on every pass, since nullopt must remove what the previous case left.
    SetVariable("XDG_CONFIG_HOME", c.config);
    SetVariable("HOME", c.home);
    EXPECT_EQ(UserConfigFile("quorvel/interfaces.toml"), c.want);
  }
}
#endif

TEST(OpenForReadingTest, AMissingFileSaysSo) {
  // Cleared so that an ENOENT left by an earlier call cannot satisfy the check below.
  errno = 0;
  EXPECT_EQ(OpenForReading("no-such-folder/no-such-file"), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST(TerminalTest, AFileIsNoTerminal) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(IsTerminal(file));
  EXPECT_EQ(TerminalColumns(file), 0u);
  std::fclose(file);
}

}  // namespace
}  // namespace quorvel::platform
