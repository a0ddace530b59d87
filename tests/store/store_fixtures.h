// A small world with hand-made terrain, two content sets that number the same
// block names differently, a folder per test, and child processes for the tests
// that need a second game or a process killed mid-write.
#pragma once

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "atlas/atlas.h"
#include "store/store.h"
#include "voxel/voxel.h"

namespace vellmora::store_test {

namespace fs = std::filesystem;

// 32 x 16 x 32 blocks: small enough to regenerate in every round of a test.
inline constexpr WorldSize SMALL{2, 1, 2};

inline BlockDef def(const std::string& name, BlockId id, bool unbreakable = false) {
    return BlockDef{{"vellmora", name}, {}, id, true, false, true, unbreakable};
}

// The content the worlds are saved with: stone 2, dirt 3, glass 4, lamp 5.
inline Atlas saving_atlas() {
    Atlas atlas;
    atlas.block_defs = {def("air", AIR, true), def("barrier", BARRIER, true),
                        def("stone", 2),       def("dirt", 3),
                        def("glass", 4),       def("lamp", 5)};
    return atlas;
}

// Another content folder in which every saved name has another number: lamp 2,
// marble 3 (new), dirt 4, glass 5, stone 6.
inline Atlas renumbered_atlas() {
    Atlas atlas;
    atlas.block_defs = {def("air", AIR, true), def("barrier", BARRIER, true),
                        def("lamp", 2),        def("marble", 3),
                        def("dirt", 4),        def("glass", 5),
                        def("stone", 6)};
    return atlas;
}

// The saving content without glass and lamp.
inline Atlas shrunk_atlas() {
    Atlas atlas;
    atlas.block_defs = {def("air", AIR, true), def("barrier", BARRIER, true), def("stone", 2),
                        def("dirt", 3)};
    return atlas;
}

inline BlockId id_of(const Atlas& atlas, const std::string& name) {
    const BlockDef* found = atlas.find_block({"vellmora", name});
    return found != nullptr ? static_cast<BlockId>(found->id) : AIR;
}

// The "terrain": stone below y = 4, dirt at y = 4, air above; a deterministic
// function of the content, as the generator is of the seed.
inline void generate(VoxelWorld& world, const Atlas& atlas) {
    const BlockId stone = id_of(atlas, "stone"), dirt = id_of(atlas, "dirt");
    for (int32_t x = 0; x < world.width() * CHUNK_SIZE; ++x)
        for (int32_t z = 0; z < world.depth() * CHUNK_SIZE; ++z)
            for (int32_t y = 0; y <= 4; ++y) world.set_block(x, y, z, y < 4 ? stone : dirt);
    world.clear_changed();
}

inline VoxelWorld generated_world(const Atlas& atlas, WorldSize size = SMALL) {
    VoxelWorld world(size.width, size.height, size.depth);
    generate(world, atlas);
    return world;
}

// What the world update does at the end of every frame, as far as the store sees.
inline void end_frame(VoxelWorld& world) {
    world.clear_changed();
}

// A frame's changes as the game records them: every cell the frame changed,
// from the block the file holds to the world's, by the game's own player at the
// world's age; a cell that holds what the file holds (a restored cell, one
// changed and changed back within the frame) is no change.
inline void record_frame(WorldStore& store, const VoxelWorld& world, const Atlas& atlas) {
    std::vector<CellChange> changes;
    for (const BlockPos& p : world.changed_blocks.items())
        if (const BlockId before = store.stored_block(p), after = world.get_block(p.x, p.y, p.z);
            before != after)
            changes.push_back({store.age(), SYSTEM_ACTOR, Cause::Player, p, before, after});
    if (changes.empty()) return;
    const ActorId own = store.actor_of("");
    for (CellChange& change : changes) change.actor = own;
    store.record(changes, atlas);
}

inline std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The world at `path` (made with `seed` if missing) restored onto `world`, the
// generated terrain, as a session starts; nullopt (and a failure) if it does not open.
inline std::optional<WorldStore> open_restored(const fs::path& path, VoxelWorld& world, const Atlas& atlas,
                                               std::ostream& messages, uint64_t seed) {
    Result<WorldStore> store = WorldStore::open(path, SMALL, seed, messages, {});
    if (!store) {
        ADD_FAILURE() << store.error().message;
        return std::nullopt;
    }
    (void)store->restore(world, atlas);
    return std::move(store.value());
}

// A real world file of seed 42 with `cells` stored changes and a player at
// (1, 6, 1), closed cleanly.
inline void make_world(const fs::path& path, int cells = 2000) {
    const Atlas atlas = saving_atlas();
    std::ostringstream messages;
    Result<WorldStore> store = WorldStore::open(path, SMALL, 42, messages, {});
    ASSERT_TRUE(store) << store.error().message;
    VoxelWorld world = generated_world(atlas);
    (void)store->restore(world, atlas);
    for (int i = 0; i < cells; ++i) world.set_block(i % 32, 5 + i / 1024, i / 32 % 32, 4);
    const PlayerState player{{1.0f, 6.0f, 1.0f}, 0, 0, 2, false, false};
    record_frame(*store, world, atlas);
    store->save_frame(atlas, player, {});
    ASSERT_TRUE(store->close(atlas, player));
}

// Runs `sql` on the file through a plain SQLite connection, as any other program
// could (none of the game's guards), and closes it, which folds its log in.
inline void run_sql(const fs::path& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
              SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    const std::string message = error != nullptr ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << message;
}

// A folder of its own for one test, removed afterwards.
class TempFolder {
public:
    TempFolder() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = "vellmora-store-" + std::to_string(::getpid());
        if (info != nullptr) name += std::string("-") + info->test_suite_name() + "-" + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        root_ = fs::temp_directory_path() / name;
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(root_, ignored);
    }
    const fs::path& path() const { return root_; }
    fs::path operator/(const std::string& name) const { return root_ / name; }

private:
    fs::path root_;
};

// Takes away the powers that let root write anywhere, so permission bits hold
// for this process as for everyone else. Only for child processes: it cannot be
// undone.
inline bool drop_file_powers() {
    if (::geteuid() != 0) return true;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        const uint32_t bit = 1u << (cap % 32);
        data[cap / 32].effective &= ~bit;
        data[cap / 32].permitted &= ~bit;
        data[cap / 32].inheritable &= ~bit;
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}

// Runs `body` in a child process and returns what it returned: an empty string
// for success, otherwise what went wrong (gtest's checks do not cross a fork).
inline std::string in_child(const std::function<std::string()>& body) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fds[0]);
        const std::string result = body();
        const ssize_t ignored = ::write(pipe_fds[1], result.data(), result.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string result;
    char buffer[512];
    ssize_t got;
    while ((got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        result.append(buffer, static_cast<size_t>(got));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child process failed: " + result;
    return result;
}

}  // namespace vellmora::store_test
