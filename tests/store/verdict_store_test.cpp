// The verdict store on real files: what it keeps and reports, two writers
// at once, and the files it cannot use.

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "store/verdict_store.h"
#include "tests/cli/scratch_dir.h"

namespace quorvel::store {
namespace {

namespace fs = std::filesystem;

using Problem = VerdictStore::Problem;

std::unique_ptr<VerdictStore> OpenOrFail(const std::string& path) {
  VerdictStore::Opened opened = VerdictStore::Open(path);
  EXPECT_EQ(opened.problem, Problem::kNone) << opened.detail;
  return std::move(opened.store);
}

VerdictRow Row(TimeMs time, std::string domain, StoredVerdict verdict, std::string interface = "main") {
  return {.time = time, .interface = std::move(interface), .domain = domain, .spelt = domain, .verdict = verdict,
          .reason = verdict == StoredVerdict::kFailed ? "timed-out" : "", .status = 200, .ms = 12,
          .quote = verdict == StoredVerdict::kBlocked ? "域名被封 key=***" : "域名正常"};
}

#if !defined(_WIN32)
// A file's permission bits in octal, as ls shows them.
std::string Mode(const std::string& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  char text[8];
  std::snprintf(text, sizeof text, "%03o", info.st_mode & 0777);
  return text;
}
#endif

std::string Changes(VerdictStore& store, TimeMs since = 0) {
  std::string text;
  for (const Change& c : store.ChangesSince(since)) {
    text += std::to_string(c.time) + " " + c.interface + " " + c.domain + " " + std::string(StoredVerdictName(c.from)) +
            ">" + std::string(StoredVerdictName(c.to)) + ";";
  }
  return text;
}

TEST(VerdictStoreTest, ChangesAreBetweenNormalAndBlockedPerInterface) {
  ScratchDir dir;
  auto store = OpenOrFail(dir.Path("verdicts.sqlite"));
  ASSERT_TRUE(store);
  struct Step {
    VerdictRow row;
    bool change;
  };
  const Step steps[] = {
      {Row(1000, "a.com", StoredVerdict::kNormal), false},   // the first verdict is no change
      {Row(2000, "a.com", StoredVerdict::kFailed), false},   // a failure is history only
      {Row(3000, "A.COM", StoredVerdict::kBlocked), true},   // any spelling is the same domain
      {Row(4000, "a.com", StoredVerdict::kBlocked), false},
      {Row(5000, "a.com", StoredVerdict::kNormal, "other"), false},  // another interface has its own past
      {Row(6000, "b.cn", StoredVerdict::kBlocked), false},
      {Row(7000, "a.com", StoredVerdict::kNormal), true},
      {Row(5500, "b.cn", StoredVerdict::kNormal), false},    // older than what is on file: no change
      {Row(8000, "b.cn", StoredVerdict::kNormal), true},
      {Row(9000, "a.com", StoredVerdict::kNormal), false},
      // Two verdicts in the same millisecond are both kept, in the order they came.
      {Row(9000, "a.com", StoredVerdict::kFailed, "other"), false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::to_string(step.row.time) + " " + step.row.domain);
    EXPECT_EQ(store->Record(step.row).has_value(), step.change);
  }
  EXPECT_EQ(Changes(*store), "3000 main a.com normal>blocked;7000 main a.com blocked>normal;8000 main b.cn blocked>normal;");
  EXPECT_EQ(Changes(*store, 7000), "7000 main a.com blocked>normal;8000 main b.cn blocked>normal;");

  const std::optional<Latest> latest = store->LatestFor("main", "A.com");
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->verdict, StoredVerdict::kNormal);
  EXPECT_EQ(latest->since, 7000);
  EXPECT_EQ(latest->checked, 9000);
  EXPECT_FALSE(store->LatestFor("nobody", "a.com"));

  const std::vector<VerdictRow> history = store->History("a.com");
  ASSERT_EQ(history.size(), 8u);
  EXPECT_EQ(history[0].time, 9000);
  EXPECT_EQ(history[0].interface, "other");
  EXPECT_EQ(history[1].time, 9000);
  EXPECT_EQ(history[1].interface, "main");
  EXPECT_EQ(history[2].time, 7000);
  EXPECT_EQ(history.back().time, 1000);
  EXPECT_EQ(history[6].verdict, StoredVerdict::kFailed);
  EXPECT_EQ(history[6].reason, "timed-out");
  EXPECT_EQ(history[5].spelt, "A.COM");
  EXPECT_EQ(history[5].quote, "域名被封 key=***");
  EXPECT_EQ(history[3].interface, "other");
}

TEST(VerdictStoreTest, TwoWritersAtOnceLoseNothing) {
  ScratchDir dir;
  const std::string path = dir.Path("verdicts.sqlite");
  constexpr int kEach = 400;
  auto write = [&](int writer) {
    // Each thread its own connection, as two programs would have.
    auto store = OpenOrFail(path);
    ASSERT_TRUE(store);
    for (int i = 0; i < kEach; ++i) {
      // Both writers settle the same domains, one normal and one blocked.
      store->Record(Row(1000 + i * 2 + writer, "d" + std::to_string(i) + ".com",
                        writer == 0 ? StoredVerdict::kNormal : StoredVerdict::kBlocked));
    }
  };
  std::thread first(write, 0), second(write, 1);
  first.join();
  second.join();
  auto store = OpenOrFail(path);
  std::size_t rows = 0;
  for (int i = 0; i < kEach; ++i) rows += store->History("d" + std::to_string(i) + ".com").size();
  EXPECT_EQ(rows, 2u * kEach);
}

// Windows keeps a user's %LOCALAPPDATA% to that user: the store sets no
// modes there.
#if !defined(_WIN32)
TEST(VerdictStoreTest, OwnerOnlyFileAndTheFoldersItMade) {
  ScratchDir dir;
  ::chmod(dir.Path("").c_str(), 0755);
  const std::string path = dir.Path("made/deeper/verdicts.sqlite");
  auto store = OpenOrFail(path);
  ASSERT_TRUE(store);
  store->Record(Row(1, "a.com", StoredVerdict::kNormal));
  EXPECT_EQ(Mode(path), "600");
  EXPECT_EQ(Mode(path + "-wal"), "600");
  EXPECT_EQ(Mode(dir.Path("made")), "700");
  EXPECT_EQ(Mode(dir.Path("made/deeper")), "700");
  EXPECT_EQ(Mode(dir.Path("")), "755");  // a folder that was there is not ours to change
}
#endif

TEST(VerdictStoreTest, ADamagedFileIsMovedAsideAndANewOneStarted) {
  ScratchDir dir;
  const std::string garbage(8192, 'x');
  const std::string path = dir.File("verdicts.sqlite", garbage);
  VerdictStore::Opened opened = VerdictStore::Open(path);
  EXPECT_EQ(opened.problem, Problem::kMovedAside);
  ASSERT_TRUE(opened.store);
  EXPECT_EQ(opened.movedTo.rfind(path + ".broken-", 0), 0u) << opened.movedTo;
  std::ifstream aside(opened.movedTo, std::ios::binary);
  std::stringstream kept;
  kept << aside.rdbuf();
  EXPECT_EQ(kept.str(), garbage);
  opened.store->Record(Row(1, "a.com", StoredVerdict::kNormal));
  EXPECT_EQ(opened.store->History("a.com").size(), 1u);
  // The next start finds a sound file and says nothing.
  opened.store.reset();
  EXPECT_TRUE(OpenOrFail(path));
}

TEST(VerdictStoreTest, UnusableFilesAreReportedNotRepaired) {
  ScratchDir dir;
  struct Case {
    std::string name, path;
  };
  std::vector<Case> cases = {
      {"a file where a folder should be", dir.File("plain", "x") + "/verdicts.sqlite"},
      {"a folder where the file should be", dir.Path("")},
  };
#if !defined(_WIN32)
  ASSERT_EQ(::mkdir(dir.Path("locked").c_str(), 0500), 0);
  // File modes do not bind root.
  if (::geteuid() != 0) {
    cases.push_back({"a read-only folder", dir.Path("locked/verdicts.sqlite")});
    cases.push_back({"a folder under a read-only one", dir.Path("locked/sub/verdicts.sqlite")});
  }
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VerdictStore::Opened opened = VerdictStore::Open(c.path);
    EXPECT_EQ(opened.problem, Problem::kUnwritable);
    EXPECT_FALSE(opened.store);
    EXPECT_FALSE(opened.detail.empty());
  }
#if !defined(_WIN32)
  ::chmod(dir.Path("locked").c_str(), 0700);
#endif
}

TEST(VerdictStoreTest, OlderSchemasAreMigratedNewerOnesLeftAlone) {
  ScratchDir dir;
  const std::string path = dir.Path("verdicts.sqlite");
  // The same three verdicts of a.com (two of them in one millisecond, the
  // later one last) and its latest verdict, blocked since 5 and last seen
  // at 8, as each version of the program wrote them.
  constexpr std::string_view kNames =
      "INSERT INTO interfaces(id, name) VALUES(1, 'main'); INSERT INTO domains(id, name) VALUES(1, 'a.com');";
  constexpr std::string_view kRowidVerdicts =
      "INSERT INTO verdicts(time, interface, domain, spelt, verdict, reason, status, ms, quote) "
      "VALUES(5, 1, 1, NULL, 1, '', 200, 9, NULL), (8, 1, 1, 'A.com', 2, 'timed-out', NULL, 15000, NULL),"
      "(8, 1, 1, NULL, 1, '', 200, 7, NULL);"
      "INSERT INTO latest(domain, interface, verdict, since, checked) VALUES(1, 1, 1, 5, 8);";
  const std::string filled[] = {
      std::string(kNames) + std::string(kRowidVerdicts),
      std::string(kNames) + std::string(kRowidVerdicts),
      std::string(kNames) +
          "INSERT INTO verdicts(domain, time, seq, interface, spelt, verdict, reason, status, ms, quote) "
          "VALUES(1, 5, 0, 1, NULL, 1, '', 200, 9, NULL), (1, 8, 0, 1, 'A.com', 2, 'timed-out', NULL, 15000, NULL),"
          "(1, 8, 1, 1, NULL, 1, '', 200, 7, NULL);"
          "INSERT INTO latest(domain, interface, verdict, since, held) VALUES(1, 1, 1, 5, 3);",
  };
  static_assert(std::size(filled) == kSchemaVersion);
  for (int version = 1; version <= kSchemaVersion; ++version) {
    SCOPED_TRACE(version);
    fs::remove(path);
    {
      // A file as that version of the program left it.
      Database db(path, OpenMode::kReadWriteCreate, std::chrono::milliseconds(1000));
      ASSERT_TRUE(MigrateSchema(db, version));
      db.Exec(filled[version - 1]);
    }
    auto store = OpenOrFail(path);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->SchemaVersion(), kSchemaVersion);
    const std::vector<VerdictRow> history = store->History("a.com");
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history[0].time, 8);
    EXPECT_EQ(history[0].ms, 7);
    EXPECT_EQ(history[1].spelt, "A.com");
    EXPECT_EQ(history[1].reason, "timed-out");
    EXPECT_EQ(history[1].status, 0);
    EXPECT_EQ(history[2].time, 5);
    const std::optional<Latest> latest = store->LatestFor("main", "a.com");
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->verdict, StoredVerdict::kBlocked);
    EXPECT_EQ(latest->since, 5);
    EXPECT_EQ(latest->checked, 8);
    EXPECT_FALSE(store->Record(Row(7, "a.com", StoredVerdict::kNormal)).has_value());  // older than what is on file
    EXPECT_FALSE(store->Record(Row(8, "a.com", StoredVerdict::kBlocked)).has_value());
    EXPECT_TRUE(store->Record(Row(9, "a.com", StoredVerdict::kNormal)).has_value());
    EXPECT_EQ(store->History("a.com").size(), 6u);
    EXPECT_EQ(store->History("a.com")[1].ms, 12);  // the third verdict of millisecond 8 came last
  }

  fs::remove(path);
  {
    Database db(path, OpenMode::kReadWriteCreate, std::chrono::milliseconds(1000));
    db.Exec("CREATE TABLE future(x); PRAGMA user_version = 99;");
  }
  VerdictStore::Opened opened = VerdictStore::Open(path);
  EXPECT_EQ(opened.problem, Problem::kNewer);
  EXPECT_FALSE(opened.store);
  Database db(path, OpenMode::kReadOnly, std::chrono::milliseconds(1000));
  EXPECT_EQ(db.QueryInt("PRAGMA user_version"), 99);
  EXPECT_EQ(db.QueryInt("SELECT count(*) FROM sqlite_master WHERE name = 'verdicts'"), 0);
}

}  // namespace
}  // namespace quorvel::store
