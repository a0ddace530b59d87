// Private to the store: the mark that a world file is in use by one game.
//
// An operating-system lock that SQLite's own locks never touch (flock on Linux,
// a byte far past any SQLite file on Windows), held on a descriptor of its own.
// The game's connections, its own and the checkpointer's, share the file in
// SQLite's normal locking mode while a second game, in this process or another,
// is refused. The system drops the lock when the process dies.
#pragma once

#include <cstdint>
#include <filesystem>

#include "common/result.h"

namespace vellmora::store {

class GameLock {
public:
    // Takes the lock on the existing file `path` without waiting. Errors: IN_USE
    // when another game holds it, otherwise the system's cause ("cannot read it: ...").
    static Result<GameLock> take(const std::filesystem::path& path);

    GameLock() = default;
    GameLock(GameLock&& other) noexcept;
    GameLock& operator=(GameLock&& other) noexcept;
    GameLock(const GameLock&) = delete;
    GameLock& operator=(const GameLock&) = delete;
    ~GameLock();

    bool is_held() const;
    // False when `path` no longer names the locked file (removed or replaced).
    bool still_at(const std::filesystem::path& path) const;
    void release();

private:
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
    uint64_t device_ = 0, inode_ = 0;
#endif
};

}  // namespace vellmora::store
