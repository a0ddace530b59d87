#include "store/game_lock.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "store/world_file.h"

namespace vellmora::store {

#ifdef _WIN32

namespace {
// SQLite locks bytes at 1 GiB; a world file never reaches 4 EiB, so nothing
// reads, writes or locks this byte but us.
constexpr DWORD LOCK_OFFSET_HIGH = 0x40000000;
}  // namespace

Result<GameLock> GameLock::take(const std::filesystem::path& path) {
    // The same sharing as SQLite's own handles, so they can still open the file.
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return make_error("cannot read it: error " + std::to_string(GetLastError()));
    OVERLAPPED at{};
    at.OffsetHigh = LOCK_OFFSET_HIGH;
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD error = GetLastError();
        CloseHandle(handle);
        if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return make_error(IN_USE);
        return make_error("cannot lock it: error " + std::to_string(error));
    }
    GameLock lock;
    lock.handle_ = handle;
    return lock;
}

GameLock::GameLock(GameLock&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

GameLock& GameLock::operator=(GameLock&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

bool GameLock::is_held() const {
    return handle_ != nullptr;
}

bool GameLock::still_at(const std::filesystem::path&) const {
    return true;  // Windows refuses to remove or replace a file that is open
}

void GameLock::release() {
    // Closing the handle drops its locks.
    if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(std::exchange(handle_, nullptr)));
}

#else

Result<GameLock> GameLock::take(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return make_error(std::string("cannot read it: ") + std::strerror(errno));
    // flock, not fcntl: SQLite's fcntl locks and ours never meet, and closing
    // this descriptor cannot drop SQLite's (as closing any descriptor of a file
    // drops a process's fcntl locks on it).
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return make_error(IN_USE);
        return make_error(std::string("cannot lock it: ") + std::strerror(error));
    }
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return make_error(std::string("cannot read it: ") + std::strerror(error));
    }
    GameLock lock;
    lock.fd_ = fd;
    lock.device_ = static_cast<uint64_t>(info.st_dev);
    lock.inode_ = static_cast<uint64_t>(info.st_ino);
    return lock;
}

GameLock::GameLock(GameLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), device_(other.device_), inode_(other.inode_) {}

GameLock& GameLock::operator=(GameLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
        device_ = other.device_;
        inode_ = other.inode_;
    }
    return *this;
}

bool GameLock::is_held() const {
    return fd_ >= 0;
}

bool GameLock::still_at(const std::filesystem::path& path) const {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return false;
    return static_cast<uint64_t>(info.st_dev) == device_ && static_cast<uint64_t>(info.st_ino) == inode_;
}

void GameLock::release() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

#endif

GameLock::~GameLock() {
    release();
}

}  // namespace vellmora::store
