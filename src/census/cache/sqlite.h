// A small RAII layer over SQLite's C API: a connection and its prepared
// statements. Values only ever reach SQL as bound parameters; the text of a
// statement is always one of the program's own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace sql {

// What a failed call left: SQLite's primary result code and its words.
struct Error {
  int code = 0;
  std::string message;
  bool damaged() const;  // the file is no database, or a damaged one
  bool busy() const;     // another connection held it past the wait
  bool readOnly() const;
};

class Database {
 public:
  enum class Mode { readWrite, readOnly, immutable };

  Database() = default;
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Opens (readWrite: creating when missing) the file at this UTF-8 path, or
  // for `immutable` reads it with no locks and no journal files at all, as
  // a read-only folder where they cannot be made needs. `vfs` is SQLite's
  // name of the file layer, null for the default.
  bool open(const std::string& path, Mode mode, const char* vfs, Error& error);
  void close();
  bool isOpen() const { return db_ != nullptr; }

  // Runs statements that take no parameters and give no rows.
  bool execute(const char* sql, Error& error);
  // Milliseconds a statement waits for another connection's lock.
  void setBusyTimeout(int milliseconds);
  // The last error of this connection.
  Error lastError() const;
  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  enum class Step { row, done, failed };

  Statement() = default;
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool prepare(Database& db, const char* sql, Error& error);
  void finalize();
  // Parameters are counted from 1. Text and blobs are copied by SQLite.
  void bind(int index, std::int64_t value);
  void bind(int index, double value);
  void bindText(int index, std::string_view text);
  void bindBlob(int index, std::string_view bytes);
  void bindNull(int index);
  Step step();
  // Ready to run again, with its parameters cleared.
  void reset();

  // Columns are counted from 0; valid until the next step.
  std::int64_t integer(int column) const;
  double real(int column) const;
  bool isNull(int column) const;
  std::string_view text(int column) const;  // a blob's bytes too
  Error error() const;

 private:
  sqlite3_stmt* statement_ = nullptr;
  sqlite3* db_ = nullptr;
};

// Runs `body` in one write transaction (BEGIN IMMEDIATE, so the wait for
// another writer happens at its start); commits when it gives true.
template <typename Body>
bool inTransaction(Database& db, Error& error, Body body) {
  if (!db.execute("BEGIN IMMEDIATE", error)) return false;
  if (!body(error)) {
    Error ignored;
    db.execute("ROLLBACK", ignored);
    return false;
  }
  if (db.execute("COMMIT", error)) return true;
  Error ignored;
  db.execute("ROLLBACK", ignored);
  return false;
}

}  // namespace sql
