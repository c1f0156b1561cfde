// Start-up and shutdown seen from outside: the program runs as a subprocess
// and the test reads its exit status and what it printed.

#include "app/program.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QProcessEnvironment>

#include "tests/cli/scratch_dir.h"
#include "tools/standin_server.h"

namespace quorvel {
namespace {

struct Outcome {
  bool crashed = false;
  int exitCode = 0;
  std::string out;
  std::string err;
};

Outcome RunProgram(const char* program, const QStringList& arguments, const QProcessEnvironment& env) {
  QProcess process;
  process.setProcessEnvironment(env);
  process.start(QString::fromUtf8(program), arguments);
  Outcome outcome;
  if (!process.waitForFinished(60000)) {
    process.kill();
    process.waitForFinished();
    ADD_FAILURE() << program << " did not end";
  }
  outcome.crashed = process.exitStatus() == QProcess::CrashExit;
  outcome.exitCode = process.exitCode();
  outcome.out = process.readAllStandardOutput().toStdString();
  outcome.err = process.readAllStandardError().toStdString();
  return outcome;
}

// The test's own environment, on the offscreen platform, with the service
// setting pointed at a closed loopback port.
QProcessEnvironment OffscreenEnvironment() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("QUORVEL_CHECK_URL_PREFIX", "http://127.0.0.1:9/4hq8tvwd/wxcheck?url=");
  // No interfaces file, whatever the machine's own configuration holds.
  env.remove("QUORVEL_INTERFACES");
  env.insert("XDG_CONFIG_HOME", QDir::temp().filePath("quorvel-no-such-config"));
  return env;
}

// An interfaces file in a fresh temporary folder.
class InterfacesFile {
 public:
  explicit InterfacesFile(const std::string& text) {
    path_ = dir_.filePath("interfaces.toml");
    QFile file(path_);
    if (file.open(QIODevice::WriteOnly)) file.write(text.data(), static_cast<qint64>(text.size()));
  }
  QString Path() const { return path_; }

 private:
  QTemporaryDir dir_;
  QString path_;
};

TEST(ProgramTest, TheSelectorListsTheInterfaces) {
  const InterfacesFile file(
      "[[interface]]\nname = \"甲\"\nprefix = \"http://127.0.0.1:9/a?url=\"\n"
      "[[interface]]\nname = \"乙\"\nprefix = \"http://127.0.0.1:9/b?url=\"\nparallel = 8\n");
  struct Case {
    const char* what;
    QString file;
    const char* items;
  };
  const Case cases[] = {
      {"no file: the one built-in item", QString(), "items|①号接口|selected=0\n"},
      {"the file's items in its order", file.Path(), "items|甲|乙|selected=0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QProcessEnvironment env = OffscreenEnvironment();
    if (!c.file.isEmpty()) {
      env.insert("QUORVEL_INTERFACES", c.file);
      env.remove("QUORVEL_CHECK_URL_PREFIX");  // which would win over the file
    }
    const Outcome outcome = RunProgram(QUORVEL_APP_DRIVER, {"items"}, env);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_THAT(outcome.out, testing::StartsWith(c.items));
  }
}

TEST(ProgramTest, AFaultyInterfacesFileIsRefusedBeforeTheWindow) {
  const InterfacesFile file("[[interface]]\nname = \"甲\"\nprefix = \"http://127.0.0.1:9/a?url=\"\nparallel = 0\n");
  QProcessEnvironment env = OffscreenEnvironment();
  env.insert("QUORVEL_INTERFACES", file.Path());
  env.remove("QUORVEL_CHECK_URL_PREFIX");  // which would win over the file
  const Outcome outcome = RunProgram(QUORVEL_APP_DRIVER, {"esc"}, env);
  EXPECT_FALSE(outcome.crashed) << outcome.err;
  EXPECT_EQ(outcome.exitCode, 1);
  const std::string where = file.Path().toStdString() + ":4:";
  EXPECT_THAT(outcome.out, testing::StartsWith("box|错误|3|" + where + "\\n“parallel”必须在 1 到 64 之间（现为 0）\n"));
  EXPECT_THAT(outcome.out, testing::HasSubstr("exit|release-runs=0|matcher=null"));
  EXPECT_THAT(outcome.err, testing::HasSubstr(where + " “parallel”必须在 1 到 64 之间（现为 0）\n"));
}

// Start-up faults are told in Chinese in the window, the file and line as
// they are on a line of their own, every address whole on its own line, and
// a misspelt key with the key it most likely means.
TEST(ProgramTest, StartUpFaultsAreToldInChinese) {
  const InterfacesFile typo("[[interface]]\nname = \"甲\"\nprefix = \"http://127.0.0.1:9/a?url=\"\n\n"
                            "paralel = 4\n");
  const QString missing = QDir::temp().filePath("quorvel-no-such-dir/interfaces.toml");
  struct Case {
    const char* what;
    QString file;          // QUORVEL_INTERFACES; empty: none
    const char* variable;  // QUORVEL_CHECK_URL_PREFIX; nullptr: unset
    std::string box;       // the box's text, line breaks as \n
  };
  const Case cases[] = {
      {"a misspelt key", typo.Path(), nullptr,
       typo.Path().toStdString() + ":5:\\n未知的键“paralel”；您是不是想写“parallel”？"},
      {"a missing file named by the variable", missing, nullptr,
       missing.toStdString() + ":\\n文件不存在（由 QUORVEL_INTERFACES 指定）"},
      {"an unusable address", QString(), "ftp://example.org/4hq8tvwd/wxcheck?url=",
       "QUORVEL_CHECK_URL_PREFIX 必须是以 http:// 或 https:// 开头、由可打印 ASCII 字符组成且不含空格的网址，例如\\n"
       "http://127.0.0.1:8080/4hq8tvwd/wxcheck?url=\\n"
       "（现为“ftp://example.org/4hq8tvwd/wxcheck?url=”）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QProcessEnvironment env = OffscreenEnvironment();
    env.remove("QUORVEL_CHECK_URL_PREFIX");
    if (c.variable != nullptr) env.insert("QUORVEL_CHECK_URL_PREFIX", c.variable);
    if (!c.file.isEmpty()) env.insert("QUORVEL_INTERFACES", c.file);
    const Outcome outcome = RunProgram(QUORVEL_APP_DRIVER, {"esc"}, env);
    EXPECT_EQ(outcome.exitCode, 1) << outcome.err;
    EXPECT_THAT(outcome.out, testing::StartsWith("box|错误|3|" + c.box + "\n")) << outcome.out;
  }
}

TEST(ProgramTest, EscClosesTheWindowAndTheProcessEndsCleanly) {
  const Outcome outcome = RunProgram(QUORVEL_APP_DRIVER, {"esc"}, OffscreenEnvironment());
  EXPECT_FALSE(outcome.crashed) << outcome.err;
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "exit|release-runs=1|matcher=null\n");
}

TEST(ProgramTest, FatalErrorShowsTheReportAndEndsWithMinusOne) {
  const Outcome outcome = RunProgram(QUORVEL_APP_DRIVER, {"fatal"}, OffscreenEnvironment());
  EXPECT_FALSE(outcome.crashed) << outcome.err;
  EXPECT_EQ(outcome.exitCode, 255) << outcome.err;
  // Critical is icon 3. No exit routine ran: no "exit|" line.
  EXPECT_EQ(outcome.out,
            "box|错误|3|运行时出错!\\n\\n错误代码：1\\n\\n错误信息：数组成员引用下标超出定义范围\\n\n");
}

TEST(ProgramTest, UnusableServiceSettingIsRefusedBeforeTheWindow) {
  QProcessEnvironment env = OffscreenEnvironment();
  env.insert("QUORVEL_CHECK_URL_PREFIX", "ftp://example.org/x?url=");
  const Outcome outcome = RunProgram(QUORVEL_APP_DRIVER, {"esc"}, env);
  EXPECT_FALSE(outcome.crashed) << outcome.err;
  EXPECT_NE(outcome.exitCode, 0);
  EXPECT_THAT(outcome.out, testing::StartsWith("box|错误|3|"));
  EXPECT_THAT(outcome.out, testing::HasSubstr("QUORVEL_CHECK_URL_PREFIX"));
  // Nothing was built, so nothing was released.
  EXPECT_THAT(outcome.out, testing::HasSubstr("exit|release-runs=0|matcher=null"));
  EXPECT_THAT(outcome.err, testing::HasSubstr("QUORVEL_CHECK_URL_PREFIX"));
}

// The demo asks its own stand-in and nothing else: not the address of
// QUORVEL_CHECK_URL_PREFIX, not an interfaces file, not even a malformed
// variable stops it. Both point at a closed port here, so only the stand-in
// can have filled the result box.
TEST(ProgramTest, TheDemoAsksItsStandInWhateverTheSettings) {
  const InterfacesFile file("[[interface]]\nname = \"甲\"\nprefix = \"http://127.0.0.1:9/a?url=\"\n");
  const InterfacesFile faulty("[[interface]]\nname = \"甲\"\n");
  struct Case {
    const char* what;
    const char* variable;  // nullptr: unset
    QString file;
  };
  const Case cases[] = {
      {"variable and file both elsewhere", "http://127.0.0.1:9/4hq8tvwd/wxcheck?url=", file.Path()},
      {"a malformed variable and a faulty file", "ftp://nowhere", faulty.Path()},
  };
  // The sample pool's .com names the stand-in's own rule reports normal.
  std::string want = "result|";
  for (const char* name : {"sunrise88.com", "mapleleaf.com", "qingshui.com", "goldfish.com", "wildrose.com",
                           "pixelart.com"}) {
    if (!standin::VerdictRule{}.IsBlocked(name)) want += std::string(name) + "|";
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QProcessEnvironment env = OffscreenEnvironment();
    if (c.variable != nullptr) env.insert("QUORVEL_CHECK_URL_PREFIX", c.variable);
    env.insert("QUORVEL_INTERFACES", c.file);
    const ScratchDir storeDir;
    const std::string store = storeDir.Path("verdicts.sqlite");
    env.insert("QUORVEL_STORE", QString::fromStdString(store));
    const Outcome outcome = RunProgram(QUORVEL_APP_DRIVER, {"demo"}, env);
    EXPECT_FALSE(outcome.crashed) << outcome.err;
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_THAT(outcome.out, testing::StartsWith(want + "\n")) << outcome.err;
    // The window says it is a demo: in its title and beside its one interface.
    EXPECT_THAT(outcome.out, testing::HasSubstr("\ntitle|演示：检测服务为本机模拟  —  Quorvel工具 "
                                                "https://quorvel.example.org|item|①号接口（演示）\n"));
    EXPECT_THAT(outcome.err, testing::ContainsRegex("quorvel: demo: a stand-in for the block-status service "
                                                    "answers on 127\\.0\\.0\\.1:[0-9]+;"));
    // Its verdicts are not recorded, so it has no 复查记录 page, no automatic
    // re-check and no notices.
    EXPECT_FALSE(std::filesystem::exists(store));
    EXPECT_THAT(outcome.out, testing::HasSubstr("\ntabs|2|watch|none\n"));
  }
}

// With both a usable variable and an interfaces file, the variable wins and
// one line on standard error says so; the window lists the built-in item.
TEST(ProgramTest, TheVariableWinsOverTheInterfacesFile) {
  const InterfacesFile file("[[interface]]\nname = \"甲\"\nprefix = \"http://127.0.0.1:9/a?url=\"\n"
                            "paralel = 2\n");
  QProcessEnvironment env = OffscreenEnvironment();
  env.insert("QUORVEL_INTERFACES", file.Path());
  const Outcome outcome = RunProgram(QUORVEL_APP_DRIVER, {"items"}, env);
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_THAT(outcome.out, testing::StartsWith("items|①号接口|selected=0\n"));
  EXPECT_THAT(outcome.err, testing::HasSubstr("quorvel: 已设置 QUORVEL_CHECK_URL_PREFIX，因此使用它"
                                              "（http://127.0.0.1:9/4hq8tvwd/wxcheck?url=）；不读取接口文件 " +
                                              file.Path().toStdString() + "\n"));
}

// The command line: an option nobody knows is refused (status 2) before any
// window, display or not; --help tells where the service comes from; the
// toolkit's own options still go through.
TEST(ProgramTest, CommandLine) {
  struct Case {
    QStringList arguments;
    int exitCode;
    std::vector<std::string> outHas;
    std::string err;  // exactly, when no display is set
  };
  const std::string hint = "Try 'quorvel --help' for more information.\n";
  const Case cases[] = {
      {{"--bogus"}, 2, {}, "quorvel: unknown option '--bogus'\n" + hint},
      {{"-x"}, 2, {}, "quorvel: unknown option '-x'\n" + hint},
      {{"pool.txt"}, 2, {}, "quorvel: unexpected argument 'pool.txt'\n" + hint},
      {{"-style", "fusion", "--demo", "-stylesheet=x.qss", "--bogus"}, 2, {},
       "quorvel: unknown option '--bogus'\n" + hint},
      {{"--help"},
       0,
       {"Usage: quorvel [--demo]", "--demo", "QUORVEL_INTERFACES", "QUORVEL_CHECK_URL_PREFIX",
        "~/.config/quorvel/interfaces.toml", "is set it wins", "interfaces file is not read"},
       ""},
      {{"-style", "fusion", "--version"}, 0, {"quorvel "}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
    env.insert("LC_ALL", "C.UTF-8");
    const Outcome outcome = RunProgram(QUORVEL_EXECUTABLE, c.arguments, env);
    EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.err;
    EXPECT_EQ(outcome.err, c.err);
    if (c.outHas.empty()) {
      EXPECT_EQ(outcome.out, "");
    }
    for (const std::string& part : c.outHas) EXPECT_THAT(outcome.out, testing::HasSubstr(part));
  }
  // Under a Chinese locale the terminal hears Chinese too, every piece of the help included.
  QProcessEnvironment chinese = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LANGUAGE"}) chinese.remove(name);
  chinese.insert("LC_ALL", "zh_CN.UTF-8");
  const Outcome help = RunProgram(QUORVEL_EXECUTABLE, {"--help"}, chinese);
  EXPECT_EQ(help.exitCode, 0) << help.err;
  EXPECT_THAT(help.out, testing::StartsWith("用法：quorvel [--demo] [Qt 选项]\n"));
  for (const char* part : {"~/.config/quorvel/interfaces.toml。", "不会给出任何应答", "  示例文件为 ", "\n退出状态："}) {
    EXPECT_THAT(help.out, testing::HasSubstr(part));
  }
  const Outcome refused = RunProgram(QUORVEL_EXECUTABLE, {"--bogus"}, chinese);
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_EQ(refused.err, "quorvel: 未知的选项“--bogus”\n请运行“quorvel --help”查看更多信息。\n");
}

TEST(ProgramTest, WithoutADisplayTheProgramSaysSoAndExits) {
  struct Case {
    const char* what;
    const char* display;  // nullptr: unset
  };
  const Case cases[] = {
      {"no display variable at all", nullptr},
      {"a display nobody serves", ":87"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
    if (c.display != nullptr) env.insert("DISPLAY", c.display);
    const Outcome outcome = RunProgram(QUORVEL_EXECUTABLE, {}, env);
    EXPECT_FALSE(outcome.crashed) << outcome.err;
    EXPECT_EQ(outcome.exitCode, 1) << outcome.err;
    EXPECT_THAT(outcome.err, testing::MatchesRegex("quorvel: [^\n]*display[^\n]*\n"));
  }
}

}  // namespace
}  // namespace quorvel
