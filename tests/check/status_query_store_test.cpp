// The window's run with a verdict store: every verdict recorded, the
// changes since the previous verdicts reported, and the option that takes
// fresh verdicts from the store instead of asking.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "check/check_run.h"
#include "check/memory_controls.h"
#include "check/status_query.h"
#include "check/verdict_recording.h"
#include "tests/check/standin_environment.h"
#include "tests/cli/scratch_dir.h"
#include "text/encoding.h"

namespace quorvel {
namespace {

StandinEnvironment& standinAtStart = StandinEnvironment::Get();

// An in-memory window with a store behind it.
class StoreWindow : public MemoryControls {
 public:
  VerdictRecorder* Recorder() override { return recorder; }
  std::optional<std::chrono::milliseconds> MaxAge() override { return maxAge; }
  void ReportChanges(std::string_view message, std::string_view details) override {
    changes.push_back(GbkToUtf8(message) + "|" + GbkToUtf8(details));
  }
  // The same changes as the store found them, after the report.
  void ChangesFound(const std::vector<store::Change>& found) override {
    std::string line = "found";
    for (const store::Change& change : found) {
      line += "|" + change.domain + " " + std::string(store::StoredVerdictName(change.to));
    }
    changes.push_back(line);
  }
  VerdictRecorder* recorder = nullptr;
  std::optional<std::chrono::milliseconds> maxAge;
  std::vector<std::string> changes;  // message|details, UTF-8
};

TEST(StatusQueryStoreTest, RecordsReportsChangesAndSkipsWhatIsFresh) {
  ScratchDir dir;
  std::vector<std::string> notices;
  std::unique_ptr<VerdictRecorder> recorder = VerdictRecorder::Open(dir.Path("v.sqlite"), &notices);
  ASSERT_TRUE(recorder);
  ASSERT_TRUE(notices.empty());
  StoreWindow window;
  window.recorder = recorder.get();
  window.indexes[std::string(kInterfaceList)] = 0;
  window.texts[std::string(kCandidateBox)] = "a.com\r\nb.com\r\nc.com\r\n";
  standin::Server& server = StandinEnvironment::Get().Server();
  server.ClearReceived();

  struct Round {
    StandinEnvironment::Answer answer;
    std::optional<std::chrono::milliseconds> maxAge;
    std::string results;
    std::vector<std::string> changes;
    std::size_t asked;
  };
  const Round rounds[] = {
      {StandinEnvironment::BlockOnly({}), {}, "a.com\r\nb.com\r\nc.com\r\n", {}, 3},
      {StandinEnvironment::BlockOnly({"b.com", "c.com"}), {}, "a.com\r\n",
       {"与上次相比：2 个变为被封|b.com 变为被封\r\nc.com 变为被封\r\n", "found|b.com blocked|c.com blocked"}, 3},
      {StandinEnvironment::BlockOnly({"c.com"}), {}, "a.com\r\nb.com\r\n",
       {"与上次相比：1 个恢复正常|b.com 恢复正常\r\n", "found|b.com normal"}, 3},
      // Fresh enough: nothing asked, the stored verdicts listed.
      {StandinEnvironment::BlockOnly({"a.com", "b.com", "c.com"}), std::chrono::hours(1), "a.com\r\nb.com\r\n", {}, 0},
  };
  for (const Round& round : rounds) {
    SCOPED_TRACE(round.results);
    StandinEnvironment::Get().SetAnswer(round.answer);
    window.maxAge = round.maxAge;
    window.changes.clear();
    server.ClearReceived();
    RunStatusQuery(window);
    EXPECT_EQ(window.texts[std::string(kResultBox)], round.results);
    EXPECT_EQ(window.changes, round.changes);
    EXPECT_EQ(server.Received().size(), round.asked);
  }
  StandinEnvironment::Get().SetAnswer(nullptr);
  recorder->Drain();
  EXPECT_EQ(recorder->Store().History("b.com").size(), 3u);
}

}  // namespace
}  // namespace quorvel
