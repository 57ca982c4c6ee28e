/*
 * Wraps an SQLite connection, its prepared statements and the reading of one large value. Opening,
 * preparing and executing fill an Error at once; stepping only says that it failed, and the cause
 * is then asked of the connection before another call replaces it. The connection is opened
 * without SQLite's own mutex, so callers must keep it and its statements to one thread at a time.
 */
#include "census/cache/sqlite.h"

#include <sqlite3.h>

#include "platform/platform.h"

namespace sql {

bool Error::damaged() const { return code == SQLITE_CORRUPT || code == SQLITE_NOTADB; }
bool Error::busy() const { return code == SQLITE_BUSY || code == SQLITE_LOCKED; }
// Failing to open the file at all counts here too, not just a refused write.
bool Error::readOnly() const {
  return code == SQLITE_READONLY || code == SQLITE_CANTOPEN || code == SQLITE_PERM ||
         code == SQLITE_AUTH;
}

namespace {

Error errorOf(sqlite3* db, int code) {
  Error error;
  // Keeps the primary code, which the tests above compare with: an extended 517 (busy, snapshot)
  // becomes 5, SQLITE_BUSY.
  error.code = code & 0xff;
  error.message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  return error;
}

// A file name as a URI, every byte outside the plain ones escaped, so that
// no '?' or '#' in a folder's name is read as a parameter.
std::string uriOf(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (const char c : path) {
    // Where char is signed, a byte such as 0xC3 would be negative and index outside kHex;
    // unsigned, it gives "%C3".
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                       (byte >= '0' && byte <= '9') || byte == '/' || byte == '.' || byte == '-' ||
                       byte == '_';
    if (plain) {
      uri += c;
    } else {
      uri += '%';
      uri += kHex[byte >> 4];
      uri += kHex[byte & 15];
    }
  }
  return uri;
}

}  // namespace

Database::~Database() { close(); }

bool Database::open(const std::string& path, Mode mode, const char* vfs, Error& error) {
  close();
  int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;
  std::string name = uriOf(path);
  switch (mode) {
    case Mode::readWrite:
      flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
      break;
    case Mode::readOnly:
      flags |= SQLITE_OPEN_READONLY;
      break;
    case Mode::immutable:
      flags |= SQLITE_OPEN_READONLY;
      // SQLite then takes no locks and does not look for changes, so this mode is only right for a
      // file nobody writes meanwhile.
      name += "?immutable=1";
      break;
  }
  const int code = sqlite3_open_v2(name.c_str(), &db_, flags, vfs);
  if (code == SQLITE_OK) {
    sqlite3_extended_result_codes(db_, 0);
    return true;
  }
  // A failed open usually still leaves a handle. Its message is copied before close() frees it.
  error = errorOf(db_, code);
  close();
  return false;
}

void Database::close() {
  if (db_ == nullptr) return;
  // With statements still unfinalized, this form defers the freeing until the last of them is
  // gone, where sqlite3_close would refuse as busy.
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

// May hold several statements; the first to fail stops the rest, and those before it are not
// undone unless a transaction is rolled back.
bool Database::execute(const char* sql, Error& error) {
  const int code = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (code == SQLITE_OK) return true;
  error = errorOf(db_, code);
  return false;
}

// Belongs to the connection, so it has to be set again after each open(). Zero or less means no
// waiting.
void Database::setBusyTimeout(int milliseconds) { sqlite3_busy_timeout(db_, milliseconds); }

Error Database::lastError() const { return errorOf(db_, sqlite3_errcode(db_)); }

Statement::~Statement() { sqlite3_finalize(statement_); }

void Statement::finalize() {
  sqlite3_finalize(statement_);
  statement_ = nullptr;
}

// Compiles only the first statement in `sql`. The persistent flag tells SQLite that the statement
// will be kept and reused.
bool Statement::prepare(Database& db, const char* sql, Error& error) {
  finalize();
  db_ = db.handle();
  const int code =
      sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement_, nullptr);
  if (code == SQLITE_OK) return true;
  error = errorOf(db_, code);
  return false;
}

// Parameters count from 1, result columns from 0. A statement that has been stepped needs reset()
// before it is bound again.
void Statement::bind(int index, std::int64_t value) {
  sqlite3_bind_int64(statement_, index, value);
}
void Statement::bind(int index, double value) { sqlite3_bind_double(statement_, index, value); }
void Statement::bindText(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer may go once this returns.
  sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}
void Statement::bindBlob(int index, std::string_view bytes) {
  sqlite3_bind_blob64(statement_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
}
void Statement::bindNull(int index) { sqlite3_bind_null(statement_, index); }

Statement::Step Statement::step() {
  const int code = sqlite3_step(statement_);
  if (code == SQLITE_ROW) return Step::row;
  if (code == SQLITE_DONE) return Step::done;
  return Step::failed;
}

// Resetting alone would keep the old values bound; clearing makes a parameter not bound again
// NULL. The reset also ends the statement's hold on its read.
void Statement::reset() {
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

std::int64_t Statement::integer(int column) const {
  return sqlite3_column_int64(statement_, column);
}
double Statement::real(int column) const { return sqlite3_column_double(statement_, column); }
bool Statement::isNull(int column) const {
  return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}
// The view points into SQLite's memory and ends with the next step, reset or finalize. NULL and an
// empty value both come back empty; isNull() tells them apart.
std::string_view Statement::text(int column) const {
  // The blob is asked for first, so a text value is not converted.
  const void* bytes = sqlite3_column_blob(statement_, column);
  const int size = sqlite3_column_bytes(statement_, column);
  if (bytes == nullptr || size <= 0) return {};
  return {static_cast<const char*>(bytes), static_cast<std::size_t>(size)};
}

Error Statement::error() const { return errorOf(db_, sqlite3_errcode(db_)); }

// Reads through a read-only blob handle. The row must exist and the column hold text or a blob; a
// NULL or a number fails to open.
bool readValue(Database& db, const char* table, const char* column, std::int64_t rowid,
               std::string& value, Error& error) {
  sqlite3_blob* blob = nullptr;
  int code = sqlite3_blob_open(db.handle(), "main", table, column, rowid, 0, &blob);
  if (code == SQLITE_OK) {
    // Grown a piece at a time, each piece read into while it is still in the
    // processor's cache: sized whole at once, a value of hundreds of
    // megabytes would be zero-filled through memory before being read.
    constexpr int kPiece = 1 << 20;
    const int total = sqlite3_blob_bytes(blob);
    value.clear();
    // Reserved in full, so the resizes below never move the buffer.
    value.reserve(static_cast<std::size_t>(total));
    platform::adviseDocumentBuffer(value.data(), value.capacity());  // huge pages: fewer faults
    for (int offset = 0; code == SQLITE_OK && offset < total; offset += kPiece) {
      // 2.5 MiB is read as 1 MiB, 1 MiB and 0.5 MiB; an empty value skips the loop and succeeds.
      const int piece = total - offset < kPiece ? total - offset : kPiece;
      value.resize(value.size() + static_cast<std::size_t>(piece));
      code = sqlite3_blob_read(blob, value.data() + offset, piece, offset);
    }
  }
  // Closing a null handle does nothing, so a failed open comes through here too. An earlier error
  // is kept over the one from closing.
  const int closed = sqlite3_blob_close(blob);
  if (code == SQLITE_OK) code = closed;
  if (code == SQLITE_OK) return true;
  error = errorOf(db.handle(), code);
  // No partly read value reaches the caller.
  value.clear();
  return false;
}

}  // namespace sql
