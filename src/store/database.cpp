#include "store/database.h"

#include <sqlite3.h>

#include <cstring>
#include <utility>

namespace vellmora::store {

// --- Statement --------------------------------------------------------------------

Statement::Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(stmt_);
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

void Statement::bind(int index, int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
}

void Statement::bind(int index, double value) {
    sqlite3_bind_double(stmt_, index, value);
}

void Statement::bind(int index, std::string_view text) {
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

int Statement::step() {
    return sqlite3_step(stmt_);
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

bool Statement::is_integer(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_INTEGER;
}

bool Statement::is_real(int column) const {
    const int type = sqlite3_column_type(stmt_, column);
    return type == SQLITE_FLOAT || type == SQLITE_INTEGER;
}

bool Statement::is_text(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_TEXT;
}

bool Statement::is_null(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

int64_t Statement::integer(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

double Statement::real(int column) const {
    return sqlite3_column_double(stmt_, column);
}

std::string Statement::text(int column) const {
    const auto* chars = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    if (chars == nullptr) return {};
    return std::string(chars, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

// --- Database ---------------------------------------------------------------------

namespace {

// What a world file's connection may do. Our own statements and schema are far
// inside these limits; a crafted file that needs more is refused.
void harden(sqlite3* db) {
    for (const int option :
         {SQLITE_DBCONFIG_DEFENSIVE, SQLITE_DBCONFIG_TRUSTED_SCHEMA, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION,
          SQLITE_DBCONFIG_ENABLE_TRIGGER, SQLITE_DBCONFIG_ENABLE_VIEW}) {
        sqlite3_db_config(db, option, option == SQLITE_DBCONFIG_DEFENSIVE ? 1 : 0, nullptr);
    }
    static constexpr std::pair<int, int> LIMITS[] = {
        {SQLITE_LIMIT_LENGTH, 1 << 20},  // a string, blob or row
        {SQLITE_LIMIT_SQL_LENGTH, 1 << 16}, {SQLITE_LIMIT_COLUMN, 64},
        {SQLITE_LIMIT_EXPR_DEPTH, 64},      {SQLITE_LIMIT_COMPOUND_SELECT, 4},
        {SQLITE_LIMIT_VDBE_OP, 100'000},    {SQLITE_LIMIT_FUNCTION_ARG, 8},
        {SQLITE_LIMIT_ATTACHED, 0},         {SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 64},
        {SQLITE_LIMIT_VARIABLE_NUMBER, 32}, {SQLITE_LIMIT_TRIGGER_DEPTH, 1},
    };
    for (const auto& [limit, value] : LIMITS) sqlite3_limit(db, limit, value);
    // Checks each cell's size against its page as it is read: a damaged page is
    // an error rather than a read past its end.
    sqlite3_exec(db, "PRAGMA cell_size_check = ON", nullptr, nullptr, nullptr);
}

}  // namespace

Result<Database> Database::open(const std::filesystem::path& path, int flags, SqlFailure* failure) {
    sqlite3* db = nullptr;
    // SQLite takes UTF-8 names on every system.
    const std::u8string name = path.u8string();
    // Extended codes tell a full disk from a failed write, and a lock from a busy table.
    const int rc = sqlite3_open_v2(reinterpret_cast<const char*>(name.c_str()), &db,
                                   flags | SQLITE_OPEN_EXRESCODE, nullptr);
    if (rc != SQLITE_OK) {
        SqlFailure f{rc, db != nullptr ? sqlite3_system_errno(db) : 0,
                     db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc)};
        sqlite3_close_v2(db);
        if (failure != nullptr) *failure = f;
        return to_error(f);
    }
    sqlite3_extended_result_codes(db, 1);
    harden(db);
    return Database(db, std::make_unique<StepBudget>());
}

Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), budget_(std::move(other.budget_)) {}

Database& Database::operator=(Database&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
        budget_ = std::move(other.budget_);
    }
    return *this;
}

Database::~Database() {
    close();
}

void Database::close() {
    // Statements are owned elsewhere and finalised before their connection; _v2
    // defers the close until the last one is gone should that order ever slip.
    if (db_ != nullptr) sqlite3_close_v2(std::exchange(db_, nullptr));
}

bool Database::is_read_only() const {
    return sqlite3_db_readonly(db_, "main") == 1;
}

Status Database::exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return error_here();
    return Ok{};
}

Result<Statement> Database::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                           nullptr) != SQLITE_OK) {
        return error_here();
    }
    return Statement(stmt);
}

Result<int64_t> Database::query_integer(const char* sql) {
    Result<Statement> stmt = prepare(sql);
    if (!stmt) return stmt.error();
    if (stmt->step() != SQLITE_ROW) return error_here();
    return stmt->integer(0);
}

SqlFailure Database::failure() const {
    return {sqlite3_extended_errcode(db_), sqlite3_system_errno(db_), sqlite3_errmsg(db_)};
}

void Database::keep_log_on_close(bool keep) {
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, keep ? 1 : 0, nullptr);
}

void Database::limit_steps(uint64_t steps) {
    *budget_ = {steps, 0};
    sqlite3_progress_handler(
        db_, STEP_CHECK_PERIOD,
        [](void* arg) {
            auto* budget = static_cast<StepBudget*>(arg);
            budget->taken += STEP_CHECK_PERIOD;
            return budget->taken > budget->limit ? 1 : 0;  // non-zero interrupts the statement
        },
        budget_.get());
}

void Database::unlimit_steps() {
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
}

uint64_t Database::steps_taken() const {
    return budget_ ? budget_->taken : 0;
}

Error Database::error_here() const {
    return to_error(failure());
}

Error to_error(const SqlFailure& failure) {
    std::string text = failure.message;
    // SQLite's own words for OS failures are generic ("disk I/O error"): add the OS's.
    if (failure.os_error != 0) text += std::string(" (") + std::strerror(failure.os_error) + ")";
    return make_error(std::move(text));
}

}  // namespace vellmora::store
