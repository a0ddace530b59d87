/*
 * Commits on the game's connection fire a hook that leaves the log's length and a flag under the
 * mutex; a worker thread picks them up and checkpoints through its own connection. Results go back
 * under the same mutex: a count of runs and the last failure's text. One condition variable serves
 * both directions, so every notify wakes all waiters.
 */
#include "store/checkpointer.h"

#include <sqlite3.h>

#include <utility>

namespace vellmora::store {

Result<std::unique_ptr<Checkpointer>> Checkpointer::start(const std::filesystem::path& path, Database& game) {
    Result<Database> db = Database::open(path, SQLITE_OPEN_READWRITE);
    if (!db) return db.error();
    // The game's connection folds the log in when it closes, as the last one;
    // this one must not try to first.
    db->keep_log_on_close(true);
    const std::string settings =
        "PRAGMA synchronous = NORMAL; PRAGMA busy_timeout = " + std::to_string(LOCK_WAIT_MS);
    if (Status set = db->exec(settings.c_str()); !set) return set.error();
    // new: the constructor is private.
    return std::unique_ptr<Checkpointer>(new Checkpointer(std::move(db.value()), game.handle()));
}

Checkpointer::Checkpointer(Database db, sqlite3* game) : db_(std::move(db)), game_(game) {
    // The hook replaces SQLite's automatic checkpoint, which would run inside
    // the game's commit.
    sqlite3_wal_autocheckpoint(game_, 0);
    sqlite3_wal_hook(
        game_,
        [](void* self, sqlite3*, const char*, int pages) {
            if (pages >= CHECKPOINT_PAGES) static_cast<Checkpointer*>(self)->request(pages);
            return SQLITE_OK;
        },
        this);
    thread_ = std::thread([this] { run(); });
}

Checkpointer::~Checkpointer() {
    // Unhooked before the thread is stopped, so no later commit calls into an object being
    // destroyed.
    sqlite3_wal_hook(game_, nullptr, nullptr);
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void Checkpointer::request(int pages) {
    {
        std::lock_guard lock(mutex_);
        wanted_ = true;
        log_pages_ = pages;
    }
    changed_.notify_all();
}

uint64_t Checkpointer::finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

bool Checkpointer::wait_for(uint64_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return finished_ >= count; });
}

std::string Checkpointer::take_failure() {
    std::lock_guard lock(mutex_);
    return std::exchange(failure_, {});
}

void Checkpointer::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return wanted_ || stopping_; });
        if (stopping_) return;
        // Cleared before the checkpoint, not after, so a commit made meanwhile can set it again
        // and is not lost.
        wanted_ = false;
        // A log of 16000 pages still gets the passive mode, 16001 the restarting one.
        const int mode = log_pages_ > LOG_LIMIT_PAGES ? SQLITE_CHECKPOINT_RESTART : SQLITE_CHECKPOINT_PASSIVE;
        // Released for the slow part: the game's commit hook takes this mutex and would otherwise
        // wait for the disk.
        lock.unlock();
        const int rc = sqlite3_wal_checkpoint_v2(db_.handle(), "main", mode, nullptr, nullptr);
        const std::string failure = rc == SQLITE_OK ? std::string() : to_error(db_.failure()).message;
        lock.lock();
        // A later success leaves an earlier failure in place until take_failure() collects it.
        if (!failure.empty()) failure_ = failure;
        ++finished_;
        changed_.notify_all();
    }
}

}  // namespace vellmora::store
