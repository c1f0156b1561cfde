#pragma once
// A thin layer over the SQLite C library: a connection, a prepared statement
// with positional binds, and a write transaction as a scoped object. Every
// failure throws SqliteError with the library's own code and text, so a
// caller catches in one place and a statement half-done never goes unseen.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace quorvel::store {

class SqliteError : public std::runtime_error {
 public:
  SqliteError(int code, const std::string& what) : std::runtime_error(what), code_(code) {}
  // The primary result code (SQLITE_CORRUPT, SQLITE_READONLY, ...).
  int Code() const { return code_ & 0xFF; }
  // True for a file that is not a database or whose pages do not hold together.
  bool Damaged() const;

 private:
  int code_;
};

enum class OpenMode { kReadWriteCreate, kReadOnly };

class Database {
 public:
  // Opens (or, with kReadWriteCreate, creates) the file at path, UTF-8.
  // Waits up to busyWait for a lock another connection holds before a
  // statement gives up with SQLITE_BUSY.
  Database(const std::string& path, OpenMode mode, std::chrono::milliseconds busyWait);
  Database(Database&&) noexcept = default;
  Database& operator=(Database&&) noexcept = default;

  // Runs one or more statements that return nothing needed.
  void Exec(std::string_view sql);
  // The single integer a query such as "PRAGMA user_version" gives.
  std::int64_t QueryInt(std::string_view sql);
  // The rowid of the last row this connection inserted.
  std::int64_t LastInsertId() const;
  sqlite3* Handle() const { return db_.get(); }

 private:
  struct Closer {
    void operator()(sqlite3* db) const;
  };
  std::unique_ptr<sqlite3, Closer> db_;
};

// One prepared statement, reused: bind (positions from 1), step through the
// rows, and Reset before the next use. Text is bound and read as UTF-8.
class Statement {
 public:
  Statement(Database& db, std::string_view sql);
  Statement(Statement&&) noexcept = default;
  Statement& operator=(Statement&&) noexcept = default;

  Statement& Bind(int position, std::int64_t value);
  Statement& Bind(int position, int value) { return Bind(position, static_cast<std::int64_t>(value)); }
  Statement& Bind(int position, std::string_view text);
  Statement& Bind(int position, const char* text) { return Bind(position, std::string_view(text)); }
  Statement& Bind(int position, std::nullopt_t);
  template <typename T>
  Statement& Bind(int position, const std::optional<T>& value) {
    return value ? Bind(position, *value) : Bind(position, std::nullopt);
  }

  // Moves to the next row: true when there is one, false when done.
  bool Step();
  // Runs a statement that returns no row (or whose rows are not wanted).
  void Run() {
    while (Step()) {
    }
    Reset();
  }
  // Ready to run again; the binds are cleared.
  void Reset();

  // Columns of the current row, from 0.
  std::int64_t Int(int column) const;
  std::string String(int column) const;
  bool IsNull(int column) const;

 private:
  struct Finalizer {
    void operator()(sqlite3_stmt* statement) const;
  };
  void Check(int code) const;
  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalizer> statement_;
};

// A write transaction for its scope: BEGIN IMMEDIATE takes the write lock
// at once (waiting out another writer within the busy time), so two
// programs never deadlock upgrading read locks. Rolled back unless
// Commit was called.
class Transaction {
 public:
  explicit Transaction(Database& db);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void Commit();

 private:
  Database& db_;
  bool open_ = true;
};

}  // namespace quorvel::store
