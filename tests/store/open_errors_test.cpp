// Files the game must refuse: each case gives one line naming the file and the
// cause, and leaves the file's bytes as they were. The read-only cases run in a
// child process without root's power to write anywhere.
#include <sys/wait.h>

#include <sstream>

#include "store_fixtures.h"

namespace vellmora {
namespace {

using namespace store_test;

const WorldStore::Clock::time_point T0{};

void truncate_to(const fs::path& path, uintmax_t bytes) {
    fs::resize_file(path, bytes);
}

struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string cause;  // what follows "<path>: " in the message
    WorldSize size = SMALL;
    std::optional<uint64_t> seed = std::nullopt;  // --seed
    int exit_status = 1;
};

TEST(WorldStoreOpenErrors, RefusedFilesAreNamedWithTheirCauseAndLeftAsTheyWere) {
    const Case cases[] = {
        {"a text file", [](const fs::path& p) { write_bytes(p, "notes about my world\n"); },
         "not a world file"},
        {"an empty file", [](const fs::path& p) { write_bytes(p, ""); }, "not a world file"},
        {"another program's database",
         [](const fs::path& p) {
             run_sql(p, "CREATE TABLE scores (name TEXT); INSERT INTO scores VALUES ('x')");
         },
         "not a world file"},
        {"a world cut to half its length",
         [](const fs::path& p) {
             make_world(p);
             truncate_to(p, fs::file_size(p) / 2);
         },
         "damaged: "},
        {"a world cut inside its header",
         [](const fs::path& p) {
             make_world(p);
             truncate_to(p, 60);
         },
         "damaged: "},
        {"a world with a page overwritten",
         [](const fs::path& p) {
             make_world(p);
             std::string bytes = read_bytes(p);
             ASSERT_GT(bytes.size(), 4 * 4096u);
             std::fill(bytes.begin() + 3 * 4096, bytes.begin() + 4 * 4096, '\x55');
             write_bytes(p, bytes);
         },
         "damaged: "},
        {"a world of a newer format",
         [](const fs::path& p) {
             make_world(p);
             run_sql(p, "PRAGMA user_version = 5");
         },
         "written by a newer game (world format 5; this game reads up to format 4)"},
        {"a world with a cell outside it",
         [](const fs::path& p) {
             make_world(p);
             run_sql(p, "INSERT INTO cells VALUES (500, 1, 1, 1)");
         },
         "damaged: a stored cell lies outside the world"},
        {"a world with an actor of the system's id",
         [](const fs::path& p) {
             make_world(p);
             run_sql(p, "INSERT INTO actors VALUES (0, 'root')");
         },
         "damaged: an actor is not a player's id and a name"},
        {"a world of a negative age",
         [](const fs::path& p) {
             make_world(p);
             run_sql(p, "INSERT INTO clock VALUES (0, -5)");
         },
         "damaged: the world's age is not a count of ticks"},
        {"a world of another extent", [](const fs::path& p) { make_world(p); },
         "made for a world of 2 x 1 x 2 chunks; this game's world is 3 x 1 x 2", WorldSize{3, 1, 2}},
        {"a world of another seed", [](const fs::path& p) { make_world(p); },
         "its seed is 42, not 43 (leave out --seed to play it)", SMALL, 43, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        const fs::path path = dir / "world.vmw";
        c.make(path);
        const std::string before = read_bytes(path);
        std::ostringstream messages;
        Result<WorldStore> store = WorldStore::open(path, c.size, c.seed, messages, T0);
        ASSERT_FALSE(store) << "opened";
        const std::string& message = store.error().message;
        EXPECT_EQ(message.rfind(path.string() + ": " + c.cause, 0), 0u) << "message: " << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        EXPECT_EQ(store.error().exit_status, c.exit_status);
        EXPECT_EQ(read_bytes(path), before) << "the file changed";
        EXPECT_FALSE(fs::exists(dir / "world.vmw-wal")) << "a log was left beside it";
    }
}

// The error of opening `path` in a child process that cannot write where the
// permission bits say no, or "opened" if it opened.
std::string open_without_file_powers(
    const fs::path& path, const std::function<void()>& prepare = [] {}) {
    return in_child([&]() -> std::string {
        if (!drop_file_powers()) return "cannot drop root's file powers";
        prepare();
        std::ostringstream messages;
        Result<WorldStore> store = WorldStore::open(path, SMALL, std::nullopt, messages, T0);
        return store ? std::string("opened") : "error:" + store.error().message;
    });
}

TEST(WorldStoreOpenErrors, ReadOnlyPlacesAreRefusedUntouched) {
    TempFolder dir;
    const fs::path folder = dir / "worlds";
    fs::create_directories(folder);
    const fs::perms read_only = fs::perms::owner_read | fs::perms::owner_exec;

    // A new world in a read-only folder: nothing is made.
    const fs::path fresh = folder / "new.vmw";
    fs::permissions(folder, read_only);
    std::string result = open_without_file_powers(fresh);
    EXPECT_EQ(result, "error:" + fresh.string() + ": cannot create it: Permission denied");
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}), 0)
        << "files were left";

    // An existing world in a read-only folder: its log cannot be made beside it.
    fs::permissions(folder, fs::perms::owner_all);
    const fs::path world = folder / "world.vmw";
    make_world(world);
    const std::string before = read_bytes(world);
    fs::permissions(folder, read_only);
    result = open_without_file_powers(world);
    EXPECT_EQ(result,
              "error:" + world.string() +
                  ": cannot use it: its folder is read-only (the game keeps a log file beside the world)");
    EXPECT_EQ(read_bytes(world), before);

    // A write-protected world file in a writable folder.
    fs::permissions(folder, fs::perms::owner_all);
    fs::permissions(world, fs::perms::owner_read);
    result = open_without_file_powers(world);
    EXPECT_EQ(result, "error:" + world.string() + ": cannot write to it: the file is read-only");
    EXPECT_EQ(read_bytes(world), before);
}

TEST(WorldStoreOpenErrors, ASecondGameIsRefusedWhileTheFirstKeepsWriting) {
    TempFolder dir;
    const fs::path path = dir / "world.vmw";
    make_world(path, 10);
    const Atlas atlas = saving_atlas();

    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t first = fork();
    ASSERT_GE(first, 0);
    if (first == 0) {  // the first game: opens, waits, edits, closes
        std::ostringstream messages;
        Result<WorldStore> store = WorldStore::open(path, SMALL, std::nullopt, messages, T0);
        if (!store) _exit(2);
        VoxelWorld world = generated_world(atlas);
        (void)store->restore(world, atlas);
        end_frame(world);
        char byte = 1;
        if (write(ready[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 1) _exit(3);
        world.set_block(20, 6, 20, id_of(atlas, "lamp"));
        const PlayerState player{{20.0f, 7.0f, 20.0f}, 0, 0, 2, false, false};
        record_frame(*store, world, atlas);
        store->save_frame(atlas, player, T0);
        if (!store->write_problem().empty() || !store->close(atlas, player)) _exit(4);
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the first game did not open the world";

    const std::string before = read_bytes(path);
    std::ostringstream messages;
    Result<WorldStore> second = WorldStore::open(path, SMALL, std::nullopt, messages, T0);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message,
              path.string() + ": in use by another game or server (a world opens in one program at a time)");
    EXPECT_EQ(read_bytes(path), before);

    ASSERT_EQ(write(go[1], &byte, 1), 1);
    int status = 0;
    waitpid(first, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the first game failed to write: " << status;

    Result<WorldStore> after = WorldStore::open(path, SMALL, std::nullopt, messages, T0);
    ASSERT_TRUE(after) << after.error().message;
    VoxelWorld world = generated_world(atlas);
    (void)after->restore(world, atlas);
    EXPECT_EQ(world.get_block(20, 6, 20), id_of(atlas, "lamp")) << "the first game's edit is missing";
    for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
}

}  // namespace
}  // namespace vellmora
