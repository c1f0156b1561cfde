#include "store/verdict_store.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <thread>

#include <sqlite3.h>

#if defined(_WIN32)
#include <fstream>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/platform.h"

namespace quorvel::store {
namespace {

namespace fs = std::filesystem;

// Each step takes the file from the version before it to its own number
// (step 0 makes version 1). A released step never changes; a new schema is
// a new step at the end.
constexpr std::string_view kMigrations[] = {
    R"sql(
CREATE TABLE interfaces(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
CREATE TABLE domains(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
CREATE TABLE quotes(id INTEGER PRIMARY KEY, text TEXT NOT NULL UNIQUE);
CREATE TABLE verdicts(
  time INTEGER NOT NULL,
  interface INTEGER NOT NULL,
  domain INTEGER NOT NULL,
  spelt TEXT,
  verdict INTEGER NOT NULL,
  reason TEXT NOT NULL,
  status INTEGER,
  ms INTEGER NOT NULL,
  quote INTEGER);
CREATE INDEX verdicts_by_domain ON verdicts(domain, time);
CREATE TABLE latest(
  domain INTEGER NOT NULL,
  interface INTEGER NOT NULL,
  verdict INTEGER NOT NULL,
  since INTEGER NOT NULL,
  checked INTEGER NOT NULL,
  PRIMARY KEY(domain, interface)) WITHOUT ROWID;
CREATE TABLE changes(
  id INTEGER PRIMARY KEY,
  time INTEGER NOT NULL,
  interface INTEGER NOT NULL,
  domain INTEGER NOT NULL,
  from_verdict INTEGER NOT NULL,
  to_verdict INTEGER NOT NULL);
CREATE INDEX changes_by_time ON changes(time);
)sql",
    // Alerts: a change found by a run with a notify target waits (alert 0)
    // until a target answers 2xx (alert 1); NULL: nobody asked for one.
    R"sql(
ALTER TABLE changes ADD COLUMN alert INTEGER;
ALTER TABLE changes ADD COLUMN tries INTEGER NOT NULL DEFAULT 0;
ALTER TABLE changes ADD COLUMN next_try INTEGER NOT NULL DEFAULT 0;
CREATE INDEX changes_waiting ON changes(time, id) WHERE alert = 0;
)sql",
    // Leaner rows: a domain's verdicts are kept together in the table's own
    // key (domain, time, seq) instead of a rowid table and an index that
    // repeated domain and time, seq telling apart verdicts of one domain
    // recorded in the same millisecond (0 but for those, in the order they
    // came); the latest verdict keeps when it was last seen as how long it
    // had held by then (held: 0 on a first verdict, which then takes no
    // room at all).
    R"sql(
CREATE TABLE verdicts_by_key(
  domain INTEGER NOT NULL,
  time INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  interface INTEGER NOT NULL,
  spelt TEXT,
  verdict INTEGER NOT NULL,
  reason TEXT NOT NULL,
  status INTEGER,
  ms INTEGER NOT NULL,
  quote INTEGER,
  PRIMARY KEY(domain, time, seq)) WITHOUT ROWID;
INSERT INTO verdicts_by_key
  SELECT domain, time, row_number() OVER (PARTITION BY domain, time ORDER BY rowid) - 1,
         interface, spelt, verdict, reason, status, ms, quote
  FROM verdicts ORDER BY domain, time, rowid;
DROP TABLE verdicts;
ALTER TABLE verdicts_by_key RENAME TO verdicts;
CREATE TABLE latest_held(
  domain INTEGER NOT NULL,
  interface INTEGER NOT NULL,
  verdict INTEGER NOT NULL,
  since INTEGER NOT NULL,
  held INTEGER NOT NULL,
  PRIMARY KEY(domain, interface)) WITHOUT ROWID;
INSERT INTO latest_held SELECT domain, interface, verdict, since, checked - since FROM latest;
DROP TABLE latest;
ALTER TABLE latest_held RENAME TO latest;
)sql",
};
static_assert(std::size(kMigrations) == kSchemaVersion);

// Every statement the store runs, beside the schema it runs against.
constexpr std::string_view kUpsertInterface =
    "INSERT INTO interfaces(name) VALUES(?1) ON CONFLICT(name) DO UPDATE SET name = excluded.name RETURNING id";
constexpr std::string_view kUpsertDomain =
    "INSERT INTO domains(name) VALUES(?1) ON CONFLICT(name) DO UPDATE SET name = excluded.name RETURNING id";
constexpr std::string_view kUpsertQuote =
    "INSERT INTO quotes(text) VALUES(?1) ON CONFLICT(text) DO UPDATE SET text = excluded.text RETURNING id";
constexpr std::string_view kInsertVerdict =
    "INSERT INTO verdicts(time, interface, domain, spelt, verdict, reason, status, ms, quote, seq) "
    "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, (SELECT count(*) FROM verdicts WHERE domain = ?3 AND time = ?1))";
constexpr std::string_view kSelectLatest =
    "SELECT verdict, since, since + held FROM latest WHERE domain = ?1 AND interface = ?2";
// Every expression of the update reads the row as it was.
constexpr std::string_view kUpsertLatest =
    "INSERT INTO latest(domain, interface, verdict, since, held) VALUES(?1, ?2, ?3, ?4, 0) "
    "ON CONFLICT(domain, interface) DO UPDATE SET "
    "since = CASE WHEN verdict = excluded.verdict THEN since ELSE excluded.since END, "
    "held = CASE WHEN verdict = excluded.verdict THEN excluded.since - since ELSE 0 END, "
    "verdict = excluded.verdict WHERE excluded.since >= latest.since + latest.held";
constexpr std::string_view kInsertChange =
    "INSERT INTO changes(time, interface, domain, from_verdict, to_verdict, alert) VALUES(?1, ?2, ?3, ?4, ?5, ?6)";
constexpr std::string_view kWaitingAlerts =
    "SELECT c.id, c.time, i.name, d.name, c.from_verdict, c.to_verdict, c.tries, c.next_try FROM changes c "
    "JOIN interfaces i ON i.id = c.interface JOIN domains d ON d.id = c.domain "
    "WHERE c.alert = 0 ORDER BY c.time, c.id";
// Taking an alert for sending puts its next try past the send's bound, so
// another program that looks meanwhile leaves it alone.
constexpr std::string_view kClaimAlert =
    "UPDATE changes SET next_try = ?3 WHERE id = ?1 AND alert = 0 AND next_try <= ?2";
constexpr std::string_view kAlertDelivered = "UPDATE changes SET alert = 1 WHERE id = ?1";
constexpr std::string_view kAlertPutOff = "UPDATE changes SET tries = tries + 1, next_try = ?2 WHERE id = ?1";
constexpr std::string_view kLatestByName =
    "SELECT l.verdict, l.since, l.since + l.held FROM latest l "
    "JOIN domains d ON d.id = l.domain JOIN interfaces i ON i.id = l.interface "
    "WHERE d.name = ?1 AND i.name = ?2";
constexpr std::string_view kChangesSince =
    "SELECT c.id, c.time, i.name, d.name, c.from_verdict, c.to_verdict FROM changes c "
    "JOIN interfaces i ON i.id = c.interface JOIN domains d ON d.id = c.domain "
    "WHERE c.time >= ?1 ORDER BY c.time, c.id";
constexpr std::string_view kHistory =
    "SELECT v.time, i.name, d.name, coalesce(v.spelt, d.name), v.verdict, v.reason, v.status, v.ms, "
    "coalesce(q.text, '') FROM verdicts v "
    "JOIN domains d ON d.id = v.domain JOIN interfaces i ON i.id = v.interface "
    "LEFT JOIN quotes q ON q.id = v.quote "
    "WHERE d.name = ?1 ORDER BY v.time DESC, v.seq DESC";

constexpr std::string_view kCountLatest =
    "SELECT count(*) FROM latest l JOIN domains d ON d.id = l.domain WHERE ?1 = '' OR instr(d.name, ?1) > 0";
constexpr std::string_view kLatestRows =
    "SELECT d.name, i.name, l.verdict, l.since, l.since + l.held, "
    "EXISTS(SELECT 1 FROM changes c WHERE c.time = l.since AND c.domain = l.domain AND c.interface = l.interface) "
    "FROM latest l JOIN domains d ON d.id = l.domain JOIN interfaces i ON i.id = l.interface "
    "WHERE ?1 = '' OR instr(d.name, ?1) > 0 ORDER BY l.domain, l.interface LIMIT ?3 OFFSET ?2";

// A connection's page cache, in KiB.
constexpr int kCacheKiB = 1024;

// Long enough for another program's transaction of one verdict, or its
// checkpoint, many times over.
constexpr std::chrono::milliseconds kBusyWait{30'000};

StoredVerdict VerdictOf(std::int64_t value) {
  return value == 0 ? StoredVerdict::kNormal : value == 1 ? StoredVerdict::kBlocked : StoredVerdict::kFailed;
}

// Makes the missing folders of path's folder, readable by the owner only
// (folders that exist keep their mode: they may be shared ones), and the
// file itself when missing, mode 0600, so the library's journal files
// take the same mode. Throws std::system_error.
void PrepareFile(const std::string& path) {
  const fs::path file = fs::u8path(path);
  fs::path folder = file.parent_path();
  std::vector<fs::path> missing;
  for (fs::path at = folder; !at.empty() && !fs::exists(at); at = at.parent_path()) {
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    fs::create_directory(*it);
    fs::permissions(*it, fs::perms::owner_all, fs::perm_options::replace);
  }
#if defined(_WIN32)
  if (!fs::exists(file)) std::ofstream(file, std::ios::app | std::ios::binary);
#else
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), path);
  ::fchmod(fd, 0600);
  ::close(fd);
#endif
}

std::string UtcStamp() {
  const std::time_t now = std::time(nullptr);
  const std::tm utc = platform::UtcTime(now);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  return stamp;
}

// Moves a damaged file aside with its write-ahead log; the shared-memory
// index is rebuilt from nothing. The new name.
std::string MoveAside(const std::string& path) {
  std::string aside = path + ".broken-" + UtcStamp();
  for (int n = 2; fs::exists(fs::u8path(aside)); ++n) aside = path + ".broken-" + UtcStamp() + "-" + std::to_string(n);
  std::error_code ignored;
  fs::rename(fs::u8path(path), fs::u8path(aside));
  if (fs::exists(fs::u8path(path + "-wal"), ignored)) fs::rename(fs::u8path(path + "-wal"), fs::u8path(aside + "-wal"), ignored);
  fs::remove(fs::u8path(path + "-shm"), ignored);
  return aside;
}

// Sets the file up and brings its schema up to date; *newer when a later
// version wrote it.
Database OpenAndMigrate(const std::string& path, bool* newer) {
  PrepareFile(path);
  Database db(path, OpenMode::kReadWriteCreate, kBusyWait);
  // The first statement that reads the file: a file that is not a
  // database fails here. Turning a new file to WAL takes it whole for a
  // moment, and SQLite may say "busy" at once rather than wait when a
  // second program is opening it too: try again until the usual wait is up.
  for (const auto giveUp = std::chrono::steady_clock::now() + kBusyWait;;) {
    try {
      db.Exec("PRAGMA journal_mode = WAL");
      break;
    } catch (const SqliteError& error) {
      const bool busy = error.Code() == SQLITE_BUSY || error.Code() == SQLITE_LOCKED;
      if (!busy || std::chrono::steady_clock::now() >= giveUp) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // In WAL mode this keeps the file whole after a crash; the last
  // commits reach the disk at each checkpoint.
  db.Exec("PRAGMA synchronous = NORMAL");
  // The pages a connection keeps in memory. A verdict touches a few pages
  // here and there in a file that grows with every round of a watch, so
  // the cache fills up to whatever bound it has; a small bound keeps a long
  // watch's memory flat from its second round on (SQLite's own is about
  // 2 MB), and a page not kept comes from the system's file cache.
  db.Exec("PRAGMA cache_size = -" + std::to_string(kCacheKiB));
  *newer = !MigrateSchema(db);
  return db;
}

}  // namespace

bool MigrateSchema(Database& db, int upTo) {
  if (db.QueryInt("PRAGMA user_version") == upTo) return true;
  // Two programs opening a new store at once: the second finds the first's
  // schema once it has the lock.
  Transaction transaction(db);
  const std::int64_t version = db.QueryInt("PRAGMA user_version");
  if (version > kSchemaVersion) return false;
  if (version >= upTo) return true;
  for (std::int64_t step = version; step < upTo; ++step) db.Exec(kMigrations[step]);
  db.Exec("PRAGMA user_version = " + std::to_string(upTo));
  transaction.Commit();
  return true;
}

std::string_view StoredVerdictName(StoredVerdict verdict) {
  switch (verdict) {
    case StoredVerdict::kNormal: return "normal";
    case StoredVerdict::kBlocked: return "blocked";
    case StoredVerdict::kFailed: return "failed";
  }
  return "";
}

TimeMs NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string DomainKey(std::string_view domain) {
  std::string key(domain);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

std::string DefaultStorePath() {
  if (const char* named = std::getenv(kStoreVariable); named != nullptr && *named != '\0') return named;
  return platform::UserDataFile("quorvel/verdicts.sqlite");
}

VerdictStore::Opened VerdictStore::Open(const std::string& path) {
  Opened opened;
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      bool newer = false;
      Database db = OpenAndMigrate(path, &newer);
      if (newer) {
        opened.problem = Problem::kNewer;
        return opened;
      }
      opened.store.reset(new VerdictStore(std::move(db)));
      return opened;
    } catch (const SqliteError& error) {
      if (!error.Damaged() || attempt > 0) {
        opened.problem = Problem::kUnwritable;
        opened.detail = error.what();
        return opened;
      }
      try {
        opened.movedTo = MoveAside(path);
      } catch (const fs::filesystem_error& moveError) {
        opened.problem = Problem::kUnwritable;
        opened.detail = moveError.code().message();
        return opened;
      }
      opened.problem = Problem::kMovedAside;
      opened.detail = error.what();
    } catch (const std::system_error& error) {
      opened.problem = Problem::kUnwritable;
      opened.detail = error.code().message();
      return opened;
    }
  }
  return opened;
}

VerdictStore::VerdictStore(Database db)
    : db_(std::move(db)),
      upsertInterface_(db_, kUpsertInterface),
      upsertDomain_(db_, kUpsertDomain),
      upsertQuote_(db_, kUpsertQuote),
      insertVerdict_(db_, kInsertVerdict),
      selectLatest_(db_, kSelectLatest),
      upsertLatest_(db_, kUpsertLatest),
      insertChange_(db_, kInsertChange) {}

std::int64_t VerdictStore::IdOf(Statement& upsert, std::string_view name) {
  upsert.Bind(1, name);
  upsert.Step();
  const std::int64_t id = upsert.Int(0);
  upsert.Reset();
  return id;
}

std::int64_t VerdictStore::InterfaceId(std::string_view name) {
  for (const auto& [known, id] : interfaceIds_) {
    if (known == name) return id;
  }
  const std::int64_t id = IdOf(upsertInterface_, name);
  interfaceIds_.emplace_back(std::string(name), id);
  return id;
}

std::optional<Change> VerdictStore::Record(const VerdictRow& row) {
  Transaction transaction(db_);
  std::optional<Change> change = RecordInTransaction(row);
  transaction.Commit();
  return change;
}

std::vector<Change> VerdictStore::Record(const std::vector<VerdictRow>& rows) {
  Transaction transaction(db_);
  std::vector<Change> changes;
  for (const VerdictRow& row : rows) {
    if (std::optional<Change> change = RecordInTransaction(row)) changes.push_back(std::move(*change));
  }
  transaction.Commit();
  return changes;
}

std::optional<Change> VerdictStore::RecordInTransaction(const VerdictRow& row) {
  const std::int64_t interface = InterfaceId(row.interface);
  const std::string key = DomainKey(row.domain);
  const std::int64_t domain = IdOf(upsertDomain_, key);
  std::optional<std::int64_t> quote;
  if (!row.quote.empty()) quote = IdOf(upsertQuote_, row.quote);
  const std::optional<std::string> spelt =
      row.spelt.empty() || row.spelt == key ? std::nullopt : std::optional<std::string>(row.spelt);
  insertVerdict_.Bind(1, row.time).Bind(2, interface).Bind(3, domain).Bind(4, spelt);
  insertVerdict_.Bind(5, static_cast<int>(row.verdict)).Bind(6, row.reason);
  insertVerdict_.Bind(7, row.status > 0 ? std::optional<int>(row.status) : std::nullopt);
  insertVerdict_.Bind(8, row.ms).Bind(9, quote);
  insertVerdict_.Run();

  std::optional<Change> change;
  if (row.verdict != StoredVerdict::kFailed) {
    selectLatest_.Bind(1, domain).Bind(2, interface);
    if (selectLatest_.Step()) {
      const StoredVerdict previous = VerdictOf(selectLatest_.Int(0));
      const TimeMs checked = selectLatest_.Int(2);
      // A verdict older than the one on file (another program settled the
      // same domain later) is history, not a change.
      if (previous != row.verdict && row.time >= checked) {
        change = Change{.id = 0, .time = row.time, .interface = row.interface, .domain = key,
                        .from = previous, .to = row.verdict};
      }
    }
    selectLatest_.Reset();
    if (change) {
      insertChange_.Bind(1, row.time).Bind(2, interface).Bind(3, domain);
      insertChange_.Bind(4, static_cast<int>(change->from)).Bind(5, static_cast<int>(change->to));
      insertChange_.Bind(6, row.alert ? std::optional<int>(0) : std::nullopt);
      insertChange_.Run();
      change->id = db_.LastInsertId();
    }
    upsertLatest_.Bind(1, domain).Bind(2, interface).Bind(3, static_cast<int>(row.verdict)).Bind(4, row.time);
    upsertLatest_.Run();
  }
  return change;
}

std::optional<Latest> VerdictStore::LatestFor(std::string_view interface, std::string_view domain) {
  Statement& query = latestByName_ ? *latestByName_ : latestByName_.emplace(db_, kLatestByName);
  const std::string key = DomainKey(domain);
  query.Bind(1, key).Bind(2, interface);
  std::optional<Latest> latest;
  if (query.Step()) latest = Latest{.verdict = VerdictOf(query.Int(0)), .since = query.Int(1), .checked = query.Int(2)};
  query.Reset();
  return latest;
}

std::vector<Change> VerdictStore::ChangesSince(TimeMs since) {
  Statement query(db_, kChangesSince);
  query.Bind(1, since);
  std::vector<Change> changes;
  while (query.Step()) {
    changes.push_back({.id = query.Int(0), .time = query.Int(1), .interface = query.String(2),
                       .domain = query.String(3), .from = VerdictOf(query.Int(4)), .to = VerdictOf(query.Int(5))});
  }
  return changes;
}

std::vector<VerdictRow> VerdictStore::History(std::string_view domain) {
  Statement query(db_, kHistory);
  query.Bind(1, DomainKey(domain));
  std::vector<VerdictRow> rows;
  while (query.Step()) {
    rows.push_back({.time = query.Int(0), .interface = query.String(1), .domain = query.String(2),
                    .spelt = query.String(3), .verdict = VerdictOf(query.Int(4)), .reason = query.String(5),
                    .status = static_cast<int>(query.Int(6)), .ms = query.Int(7), .quote = query.String(8)});
  }
  return rows;
}

std::vector<WaitingAlert> VerdictStore::WaitingAlerts() {
  Statement query(db_, kWaitingAlerts);
  std::vector<WaitingAlert> alerts;
  while (query.Step()) {
    alerts.push_back({.change = {.id = query.Int(0), .time = query.Int(1), .interface = query.String(2),
                                 .domain = query.String(3), .from = VerdictOf(query.Int(4)),
                                 .to = VerdictOf(query.Int(5))},
                      .tries = static_cast<int>(query.Int(6)),
                      .nextTry = query.Int(7)});
  }
  return alerts;
}

bool VerdictStore::ClaimAlert(std::int64_t id, TimeMs now, TimeMs until) {
  Statement claim(db_, kClaimAlert);
  claim.Bind(1, id).Bind(2, now).Bind(3, until);
  claim.Run();
  return sqlite3_changes(db_.Handle()) == 1;
}

void VerdictStore::AlertDelivered(std::int64_t id) {
  Statement update(db_, kAlertDelivered);
  update.Bind(1, id);
  update.Run();
}

void VerdictStore::PutOffAlert(std::int64_t id, TimeMs nextTry) {
  Statement update(db_, kAlertPutOff);
  update.Bind(1, id).Bind(2, nextTry);
  update.Run();
}

std::int64_t VerdictStore::CountLatest(std::string_view filter) {
  Statement query(db_, kCountLatest);
  query.Bind(1, DomainKey(filter));
  return query.Step() ? query.Int(0) : 0;
}

std::vector<LatestRow> VerdictStore::LatestRows(std::string_view filter, std::int64_t offset, int limit) {
  Statement query(db_, kLatestRows);
  query.Bind(1, DomainKey(filter)).Bind(2, offset).Bind(3, limit);
  std::vector<LatestRow> rows;
  while (query.Step()) {
    rows.push_back({.domain = query.String(0), .interface = query.String(1), .verdict = VerdictOf(query.Int(2)),
                    .since = query.Int(3), .checked = query.Int(4), .changed = query.Int(5) != 0});
  }
  return rows;
}

int VerdictStore::SchemaVersion() { return static_cast<int>(db_.QueryInt("PRAGMA user_version")); }

void VerdictStore::Checkpoint() { db_.Exec("PRAGMA wal_checkpoint(PASSIVE)"); }

}  // namespace quorvel::store
