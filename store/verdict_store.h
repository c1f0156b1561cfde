#pragma once
// The verdict store: one SQLite file that keeps every settled verdict of
// every run, the window's and quorvel-check's alike, so a later run can use a
// fresh verdict instead of asking again, tell what changed since the
// previous verdict, and list a domain's history.
//
// Tables (schema version in PRAGMA user_version, migrated forward on open):
//   verdicts  one row per settled candidate: time, interface, domain, the
//             pool's spelling when it differs, verdict, reason, HTTP status,
//             milliseconds, the quote of the answer (secrets already masked);
//             kept in order of domain and time, so a domain's history is
//             one stretch of the file
//   latest    per domain and interface, the last normal or blocked verdict,
//             since when it has held and when it was last seen (as how long
//             after since)
//   changes   a row each time a domain's normal or blocked verdict differs
//             from its previous one for the same interface, whichever run
//             recorded either; with its alert's state when one was asked for
//   domains, interfaces, quotes   the names, each stored once
// The file is in WAL mode and verdicts go in as they come, in small
// transactions, so a program killed half-way loses only the answers it had
// not recorded yet, and two programs may record at once (a writer waits for
// the other's lock).
//
// Everything here throws SqliteError on a failure of the file; Open sorts
// those out into the outcomes a caller reports.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/sqlite.h"

namespace quorvel::store {

// The verdicts a store keeps. Only normal and blocked count for changes and
// for re-use; a failed verdict is history only.
enum class StoredVerdict { kNormal = 0, kBlocked = 1, kFailed = 2 };

// "normal", "blocked", "failed".
std::string_view StoredVerdictName(StoredVerdict verdict);

// Milliseconds since 1970-01-01 UTC.
using TimeMs = std::int64_t;
TimeMs NowMs();

// One settled candidate. Text is UTF-8.
struct VerdictRow {
  TimeMs time = 0;
  std::string interface;
  std::string domain;  // as asked; the key lookups use (ASCII letters in lower case)
  std::string spelt;   // as the pool spelt it
  StoredVerdict verdict = StoredVerdict::kFailed;
  std::string reason;  // FailureReasonName's token, "" for normal and blocked
  int status = 0;      // 0: no answer
  std::int64_t ms = 0;
  std::string quote;   // the start of the answer, secrets masked
  bool alert = false;  // a change it makes waits for an alert to be delivered
};

struct Change {
  std::int64_t id = 0;
  TimeMs time = 0;
  std::string interface;
  std::string domain;
  StoredVerdict from = StoredVerdict::kNormal;
  StoredVerdict to = StoredVerdict::kBlocked;
};

// A change whose alert has not been delivered yet.
struct WaitingAlert {
  Change change;
  int tries = 0;       // sends that failed so far
  TimeMs nextTry = 0;  // not before
};

// A domain's last normal or blocked verdict for one interface.
struct Latest {
  StoredVerdict verdict = StoredVerdict::kNormal;
  TimeMs since = 0;    // the verdict has held since
  TimeMs checked = 0;  // last recorded
};

// One row of the window's list: a domain's latest verdict from one interface.
struct LatestRow {
  std::string domain;
  std::string interface;
  StoredVerdict verdict = StoredVerdict::kNormal;
  TimeMs since = 0;
  TimeMs checked = 0;
  bool changed = false;  // the verdict came with a change (it was the other one before)
};

// The schema this build writes; a file of a later one is not touched.
inline constexpr int kSchemaVersion = 3;

// The lower-case key of a domain: ASCII letters folded, everything else as it is.
std::string DomainKey(std::string_view domain);

class VerdictStore {
 public:
  enum class Problem {
    kNone,
    kMovedAside,  // the file was damaged: moved to movedTo, a new store started (usable)
    kUnwritable,  // cannot be opened or written: run without it
    kNewer,       // written by a later version: left alone, run without it
  };
  struct Opened {
    std::unique_ptr<VerdictStore> store;  // null for kUnwritable and kNewer
    Problem problem = Problem::kNone;
    std::string detail;   // the system's or the library's words
    std::string movedTo;  // for kMovedAside
  };
  // Opens the store at path (UTF-8), making it and its missing folders,
  // readable by the owner only, and brings its schema up to date.
  static Opened Open(const std::string& path);

  // Records one settled candidate in one transaction; a normal or blocked
  // verdict that differs from the previous one of its domain and interface
  // also records a change. The change when one was recorded.
  std::optional<Change> Record(const VerdictRow& row);
  // Records rows in one transaction, as Record does each; the changes they
  // make, in row order.
  std::vector<Change> Record(const std::vector<VerdictRow>& rows);

  // The last normal or blocked verdict of domain (any spelling) from
  // interface, when there is one.
  std::optional<Latest> LatestFor(std::string_view interface, std::string_view domain);

  // Changes recorded at or after since, oldest first; id breaks ties.
  std::vector<Change> ChangesSince(TimeMs since);
  // Every verdict of domain (any spelling, any interface), newest first.
  std::vector<VerdictRow> History(std::string_view domain);

  // The changes waiting for their alert, oldest first.
  std::vector<WaitingAlert> WaitingAlerts();
  // Takes the alert of change id for sending when it is due at now: its next
  // try becomes until, so no other program sends it meanwhile. False when
  // it is not due or is gone (delivered, or taken by another program).
  bool ClaimAlert(std::int64_t id, TimeMs now, TimeMs until);
  void AlertDelivered(std::int64_t id);
  // One more failed send; the next try not before nextTry.
  void PutOffAlert(std::int64_t id, TimeMs nextTry);

  // How many domain and interface pairs have a latest verdict, those whose
  // domain holds filter (ASCII letter case ignored; "" for all).
  std::int64_t CountLatest(std::string_view filter);
  // limit of them from offset on, in the order domains first came to the store.
  std::vector<LatestRow> LatestRows(std::string_view filter, std::int64_t offset, int limit);

  int SchemaVersion();
  // Writes the log into the file and makes it durable (done now and then,
  // so a power cut loses only the verdicts of the last moments).
  void Checkpoint();
  Database& Db() { return db_; }

 private:
  explicit VerdictStore(Database db);
  std::int64_t IdOf(Statement& upsert, std::string_view name);
  std::int64_t InterfaceId(std::string_view name);
  std::optional<Change> RecordInTransaction(const VerdictRow& row);

  Database db_;
  std::vector<std::pair<std::string, std::int64_t>> interfaceIds_;
  Statement upsertInterface_, upsertDomain_, upsertQuote_, insertVerdict_, selectLatest_, upsertLatest_,
      insertChange_;
  std::optional<Statement> latestByName_;
};

// Brings db's schema from its version up to upTo, in one transaction;
// false, leaving the file alone, when a later version than this build knows
// wrote it. The store does this on open; tests make older files with it.
bool MigrateSchema(Database& db, int upTo = kSchemaVersion);

// Where the store lives: QUORVEL_STORE when set, else quorvel/verdicts.sqlite
// in the user's data folder. Empty when there is none.
inline constexpr const char* kStoreVariable = "QUORVEL_STORE";
std::string DefaultStorePath();

}  // namespace quorvel::store
