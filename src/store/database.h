// Private to the store: thin owners of an SQLite connection and of its prepared
// statements, and the wording of SQLite's failures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vellmora::store {

// What an SQLite call that failed said: its extended result code, the OS error
// behind it (0 if none) and its message.
struct SqlFailure {
    int code = 0;
    int os_error = 0;
    std::string message;
};

// One prepared statement; finalised when destroyed. Binding indexes start at 1,
// column indexes at 0.
class Statement {
public:
    Statement() = default;
    explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    void bind(int index, int64_t value);
    void bind(int index, double value);
    void bind(int index, std::string_view text);  // copied by SQLite
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step();
    // Ready to run again with new bindings.
    void reset();

    bool is_integer(int column) const;
    bool is_real(int column) const;  // integers count: SQLite stores whole REALs as integers
    bool is_text(int column) const;
    bool is_null(int column) const;
    int64_t integer(int column) const;
    double real(int column) const;
    std::string text(int column) const;

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// An open connection; closed when destroyed.
//
// World files come from other players, so every connection is opened hardened:
// SQLite's defensive mode (no writes to its own schema, no corrupting pragmas),
// no trust in functions named by the schema, no extensions, views and triggers
// switched off, small limits on value and statement sizes, and cell size checks
// on every page read.
class Database {
public:
    // Opens `path` with SQLite's open flags (SQLITE_OPEN_READONLY, ...). On failure
    // the error carries SQLite's message.
    static Result<Database> open(const std::filesystem::path& path, int flags, SqlFailure* failure = nullptr);

    Database() = default;
    Database(Database&& other) noexcept;
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    bool is_open() const { return db_ != nullptr; }
    // SQLite opens a write-protected file read-only even when asked to write.
    bool is_read_only() const;
    // Runs one or more statements that return no rows.
    Status exec(const char* sql);
    Result<Statement> prepare(std::string_view sql);
    // The single value of a query such as "PRAGMA user_version".
    Result<int64_t> query_integer(const char* sql);
    // The state of the last failed call on this connection.
    SqlFailure failure() const;
    // Leaves the write-ahead log alone when the connection closes, so closing a
    // file that was only read never changes it.
    void keep_log_on_close(bool keep);
    // Bounds the work of every statement from now on, taken together: once SQLite
    // has run `steps` of its virtual machine's instructions, the running statement
    // stops with SQLITE_INTERRUPT, and so does every later one. A crafted file
    // cannot then keep a statement going for ever.
    void limit_steps(uint64_t steps);
    // Lifts the bound (the running game's own statements are known and short).
    void unlimit_steps();
    // Instructions run since limit_steps, to a granularity of STEP_CHECK_PERIOD.
    uint64_t steps_taken() const;
    // The underlying connection, for the few calls this wrapper does not cover.
    sqlite3* handle() const { return db_; }
    void close();

    // SQLite calls the step counter once per this many instructions.
    static constexpr int STEP_CHECK_PERIOD = 1000;

private:
    struct StepBudget {
        uint64_t limit = 0, taken = 0;
    };
    Database(sqlite3* db, std::unique_ptr<StepBudget> budget) : db_(db), budget_(std::move(budget)) {}
    Error error_here() const;

    sqlite3* db_ = nullptr;
    std::unique_ptr<StepBudget> budget_;  // on the heap: SQLite keeps its address
};

// The failure as the text of an Error.
Error to_error(const SqlFailure& failure);

}  // namespace vellmora::store
