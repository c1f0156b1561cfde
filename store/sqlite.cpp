/*
 * Carries SQL calls to SQLite and turns its result codes into exceptions. A Database owns the
 * connection; each Statement keeps a raw pointer to it, for error text, and owns its prepared
 * handle. Values are bound, rows stepped through and read, then Reset makes the statement bindable
 * again. Transaction sends its BEGIN, COMMIT and ROLLBACK through Database::Exec, so the Database
 * must outlive it.
 */
#include "store/sqlite.h"

#include <sqlite3.h>

namespace quorvel::store {
namespace {

[[noreturn]] void Throw(sqlite3* db, int code, std::string_view doing) {
  std::string what(doing);
  what += ": ";
  what += db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  throw SqliteError(code, what);
}

}  // namespace

bool SqliteError::Damaged() const { return Code() == SQLITE_CORRUPT || Code() == SQLITE_NOTADB; }

// The v2 close waits for statements still open, so a Statement may be finalized after its Database
// is gone.
void Database::Closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

Database::Database(const std::string& path, OpenMode mode, std::chrono::milliseconds busyWait) {
  sqlite3* handle = nullptr;
  // With NOMUTEX the library does not lock the connection: two threads must not use it, or its
  // statements, at the same time.
  const int flags = (mode == OpenMode::kReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
                    SQLITE_OPEN_NOMUTEX;
  const int code = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
  // Taken over before the check because a failed open usually still yields a handle, which holds
  // the error text and must be closed.
  db_.reset(handle);
  if (code != SQLITE_OK) Throw(handle, code, "open");
  // Errors now carry detail above the low byte: SQLITE_BUSY_SNAPSHOT is 517, which Code() masks to
  // 5, SQLITE_BUSY.
  sqlite3_extended_result_codes(handle, 1);
  sqlite3_busy_timeout(handle, static_cast<int>(busyWait.count()));
}

void Database::Exec(std::string_view sql) {
  const std::string text(sql);
  char* message = nullptr;
  // Stops at the first statement that fails; earlier ones in the text keep their effect unless a
  // transaction encloses them.
  const int code = sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, &message);
  if (code != SQLITE_OK) {
    const std::string what = message != nullptr ? message : sqlite3_errstr(code);
    sqlite3_free(message);
    throw SqliteError(code, text.substr(0, 40) + ": " + what);
  }
}

std::int64_t Database::QueryInt(std::string_view sql) {
  Statement statement(*this, sql);
  return statement.Step() ? statement.Int(0) : 0;
}

std::int64_t Database::LastInsertId() const { return sqlite3_last_insert_rowid(db_.get()); }

void Statement::Finalizer::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

Statement::Statement(Database& db, std::string_view sql) : db_(db.Handle()) {
  sqlite3_stmt* handle = nullptr;
  const int code = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                      &handle, nullptr);
  statement_.reset(handle);
  if (code != SQLITE_OK) Throw(db_, code, sql.substr(0, 40));
}

void Statement::Check(int code) const {
  if (code != SQLITE_OK) Throw(db_, code, "bind");
}

Statement& Statement::Bind(int position, std::int64_t value) {
  Check(sqlite3_bind_int64(statement_.get(), position, value));
  return *this;
}

Statement& Statement::Bind(int position, std::string_view text) {
  // SQLITE_TRANSIENT makes the library copy the text, so a temporary string may be bound.
  Check(sqlite3_bind_text64(statement_.get(), position, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::Bind(int position, std::nullopt_t) {
  Check(sqlite3_bind_null(statement_.get(), position));
  return *this;
}

bool Statement::Step() {
  const int code = sqlite3_step(statement_.get());
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  // The statement must be usable again after the caller has caught this.
  const std::string sql = sqlite3_sql(statement_.get()) != nullptr ? sqlite3_sql(statement_.get()) : "";
  const std::string what = sql.substr(0, 40) + ": " + sqlite3_errmsg(db_);
  sqlite3_reset(statement_.get());
  sqlite3_clear_bindings(statement_.get());
  throw SqliteError(code, what);
}

void Statement::Reset() {
  sqlite3_reset(statement_.get());
  sqlite3_clear_bindings(statement_.get());
}

std::int64_t Statement::Int(int column) const { return sqlite3_column_int64(statement_.get(), column); }

std::string Statement::String(int column) const {
  const auto* text = sqlite3_column_text(statement_.get(), column);
  if (text == nullptr) return {};
  // The byte count is asked for after the text conversion, and keeps any embedded NUL.
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<std::size_t>(sqlite3_column_bytes(statement_.get(), column)));
}

bool Statement::IsNull(int column) const { return sqlite3_column_type(statement_.get(), column) == SQLITE_NULL; }

Transaction::Transaction(Database& db) : db_(db) { db_.Exec("BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
  if (!open_) return;
  try {
    db_.Exec("ROLLBACK");
  } catch (const SqliteError&) {
    // The library rolls a failed transaction back itself in some cases;
    // nothing is left to undo then.
  }
}

void Transaction::Commit() {
  db_.Exec("COMMIT");
  // Reached only if COMMIT did not throw; otherwise the destructor still rolls back.
  open_ = false;
}

}  // namespace quorvel::store
