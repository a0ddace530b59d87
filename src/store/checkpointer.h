// Private to the store: folds a world's write-ahead log back into the file on a
// thread of its own, through a connection of its own.
//
// A checkpoint copies the log's pages into the world file and syncs it, which
// on a busy disk takes far longer than a frame. So the game's connection never
// checkpoints (its automatic checkpoint is off): each of its commits reports the
// log's length, and once that passes CHECKPOINT_PAGES the thread is woken. The
// checkpoint is SQLite's passive one, which never waits for the game nor makes it
// wait; the game's next commit after a complete one starts the log from its
// beginning again. Stopped (after the checkpoint under way) when destroyed.
//
// A game that commits without a pause as long as a checkpoint never lets one
// complete, and the log would grow for ever. Past LOG_LIMIT_PAGES the thread
// therefore runs SQLite's restarting checkpoint, which holds the game's next
// commit until it is done (the game's connection waits for it): rare, since it
// takes minutes of edits in every frame to get there.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "store/database.h"

struct sqlite3;

namespace vellmora::store {

// SQLite's own default for its automatic checkpoint: about 4 MB of log.
inline constexpr int CHECKPOINT_PAGES = 1000;
inline constexpr int LOG_LIMIT_PAGES = 16 * CHECKPOINT_PAGES;
// How long a connection waits for a lock the other one holds. The game's waits
// only for the restarting checkpoint; the thread's waits out a commit.
inline constexpr int LOCK_WAIT_MS = 5000;
class Checkpointer {
public:
    // Opens its connection to `path` (a world file in write-ahead-log mode) and
    // starts the thread. `game` is the connection whose commits wake it; its
    // automatic checkpoint is switched off. The Checkpointer must be destroyed
    // before `game` is closed.
    static Result<std::unique_ptr<Checkpointer>> start(const std::filesystem::path& path, Database& game);

    Checkpointer(const Checkpointer&) = delete;
    Checkpointer& operator=(const Checkpointer&) = delete;
    ~Checkpointer();

    // Asks for a checkpoint of a log of `pages`; requests made while one runs
    // make one more.
    void request(int pages);
    // Checkpoints finished so far, successful or not.
    uint64_t finished() const;
    // Waits until `count` checkpoints have finished, at most `limit`; false if
    // they have not (for tests, which must not hang).
    bool wait_for(uint64_t count, std::chrono::milliseconds limit) const;
    // The cause of the last checkpoint that failed since the last call, or "".
    std::string take_failure();

private:
    Checkpointer(Database db, sqlite3* game);
    void run();

    Database db_;
    sqlite3* game_;  // the handle, not the Database: that one moves with its owner
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool wanted_ = false, stopping_ = false;
    int log_pages_ = 0;  // as the last commit left the log
    uint64_t finished_ = 0;
    std::string failure_;
    std::thread thread_;  // last: starts once everything it uses exists
};

}  // namespace vellmora::store
