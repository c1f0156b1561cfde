// The window and quorvel-check -n pick the same candidates out of the same
// pool: the pool pasted into the real window and the suffixes ticked with
// the mouse, beside the command line run on the file the pool came from.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QPushButton>

#include "app/program.h"
#include "check/check_run.h"
#include "text/encoding.h"
#include "tests/app/checking_window_fixture.h"

namespace quorvel {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// What quorvel-check -n -q prints for the pool file with these arguments.
std::string CommandLineCandidates(const std::string& suffixes, const std::string& poolFile) {
  const std::string command =
      std::string("'") + QUORVEL_CHECK_PROGRAM + "' -n -q -s " + suffixes + " '" + poolFile + "'";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "(not started)";
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = pclose(pipe);
  return status == 0 ? out : "(exit status " + std::to_string(status) + ")";
}

class SameCandidatesTest : public CheckingWindowTest {
 protected:
  // The run goes on to ask a service about the candidates; a local
  // stand-in answers at once.
  static void SetUpTestSuite() { StartStandIn(standin::ServerOptions{}); }
};

TEST_F(SameCandidatesTest, WindowAndCommandLineAgree) {
  const std::string poolFile = QUORVEL_POOL_FILE;
  const std::string pool = ReadAll(poolFile);
  ASSERT_FALSE(pool.empty()) << poolFile;
  // Pasted as a user pastes it.
  QApplication::clipboard()->setText(QString::fromUtf8(pool));
  QWidget* poolBox = Control("编辑框1");
  QTest::mouseClick(poolBox, Qt::LeftButton);
  QTest::keyClick(poolBox, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(poolBox, Qt::Key_V, Qt::ControlModifier);

  struct Case {
    std::string suffixes;         // as quorvel-check -s takes them
    std::vector<const char*> boxes;  // the same suffixes in the window
  };
  const Case cases[] = {
      {"com,cn,fun,top,net,com.cn", {"选择框1", "选择框2", "选择框3", "选择框4", "选择框5", "选择框6"}},
      {"com", {"选择框1"}},
      {"cn", {"选择框2"}},
      {"com.cn", {"选择框6"}},
      {"cn,com.cn", {"选择框2", "选择框6"}},
      {"fun,net", {"选择框3", "选择框5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suffixes);
    for (const char* box : {"选择框1", "选择框2", "选择框3", "选择框4", "选择框5", "选择框6"}) {
      auto* check = Control<QCheckBox>(box);
      const bool wanted = std::find(c.boxes.begin(), c.boxes.end(), std::string_view(box)) != c.boxes.end();
      if (check->isChecked() != wanted) QTest::mouseClick(check, Qt::LeftButton);
      ASSERT_EQ(check->isChecked(), wanted);
    }
    QTest::mouseClick(Control<QPushButton>("按钮1"), Qt::LeftButton);

    std::string windowLines;
    for (char ch : GbkToUtf8(window_.ReadText("编辑框2"))) {
      if (ch != '\r') windowLines += ch;
    }
    EXPECT_NE(windowLines, "");
    EXPECT_EQ(windowLines, CommandLineCandidates(c.suffixes, poolFile));
  }
}

}  // namespace
}  // namespace quorvel
