// Format 2: the dedicated server's players by name. A format-1 file, as the game
// wrote it before, opens unchanged and becomes format 2 with its first write, in
// that write's transaction; the game's own player is left as it was.
#include <sqlite3.h>

#include "store_fixtures.h"

namespace vellmora {
namespace {

using namespace store_test;
using namespace std::chrono_literals;

const WorldStore::Clock::time_point T0{};

// A world file as format 1 laid it out: seed 77, the SMALL extent, one stored
// cell and the game's player. Made as this game makes a world, then taken back to
// format 1 (its tables are format 1's, word for word, plus the players table).
void write_format_1(const fs::path& path) {
    std::ostringstream messages;
    {
        Result<WorldStore> made = WorldStore::open(path, SMALL, 77, messages);
        ASSERT_TRUE(made) << made.error().message;
        VoxelWorld world = generated_world(saving_atlas());
        (void)made->restore(world, saving_atlas());
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const char* sql = R"(
BEGIN;
DROP TABLE players;
PRAGMA user_version = 1;
INSERT INTO block_types VALUES (1, 'vellmora', 'glass');
INSERT INTO cells VALUES (3, 8, 3, 1);
INSERT INTO player VALUES (0, 4.5, 5.0, 6.5, 0.5, 0.25, 'vellmora', 'dirt', 0, 0);
COMMIT;)";
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

int64_t integer_of(const fs::path& path, const char* sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    int64_t value = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
        value = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return value;
}

TEST(WorldFormat, AFormat1FileOpensAsItIsAndIsUpgradedByItsFirstWrite) {
    TempFolder dir;
    const fs::path path = dir / "old.vmw";
    write_format_1(path);
    const Atlas atlas = saving_atlas();
    std::ostringstream messages;
    {
        Result<WorldStore> store = WorldStore::open(path, SMALL, std::nullopt, messages);
        ASSERT_TRUE(store) << store.error().message;
        VoxelWorld world = generated_world(atlas);
        EXPECT_EQ(store->restore(world, atlas).stored_changes, 1u);
        EXPECT_EQ(world.get_block(3, 8, 3), id_of(atlas, "glass"));
        ASSERT_TRUE(store->stored_player(atlas).has_value());
        end_frame(world);
        ASSERT_TRUE(store->close(world, atlas, *store->stored_player(atlas)));
    }
    EXPECT_EQ(integer_of(path, "PRAGMA user_version"), 1) << "opening and closing wrote nothing";

    {
        Result<WorldStore> store = WorldStore::open(path, SMALL, std::nullopt, messages);
        ASSERT_TRUE(store) << store.error().message;
        VoxelWorld world = generated_world(atlas);
        (void)store->restore(world, atlas);
        end_frame(world);
        EXPECT_FALSE(store->named_player("ada", atlas).has_value());
        world.set_block(1, 4, 1, AIR);
        store->stage_named_player("ada", {{9.5f, 5.0f, 9.5f}, 1.0f, 0.5f, id_of(atlas, "lamp"), true, false},
                                  atlas);
        ASSERT_TRUE(store->save_edits(world, atlas, T0 + 1s));
        end_frame(world);
        store->stage_named_player("bo", {{2.5f, 5.0f, 2.5f}, 0.0f, 0.0f, AIR, false, false}, atlas);
        ASSERT_TRUE(store->close(world, atlas));
    }
    EXPECT_EQ(integer_of(path, "PRAGMA user_version"), 2);
    EXPECT_EQ(integer_of(path, "SELECT count(*) FROM players"), 2);

    Result<WorldStore> store = WorldStore::open(path, SMALL, std::nullopt, messages);
    ASSERT_TRUE(store) << store.error().message;
    VoxelWorld world = generated_world(atlas);
    EXPECT_EQ(store->restore(world, atlas).stored_changes, 2u);
    const std::optional<PlayerState> ada = store->named_player("ada", atlas);
    ASSERT_TRUE(ada.has_value());
    EXPECT_EQ(*ada, (PlayerState{{9.5f, 5.0f, 9.5f}, 1.0f, 0.5f, id_of(atlas, "lamp"), true, false}));
    EXPECT_TRUE(store->named_player("bo", atlas).has_value());
    const std::optional<PlayerState> own = store->stored_player(atlas);
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(own->position, glm::vec3(4.5f, 5.0f, 6.5f)) << "the game's own player is left as it was";
    EXPECT_EQ(messages.str(), "");
}

TEST(WorldFormat, ANewFileIsFormat2AndKeepsNamedPlayersApartFromTheGamesOwn) {
    TempFolder dir;
    const fs::path path = dir / "new.vmw";
    const Atlas atlas = saving_atlas();
    std::ostringstream messages;
    const PlayerState own{{1.5f, 5.0f, 1.5f}, 0.0f, 0.0f, id_of(atlas, "dirt"), false, false};
    {
        Result<WorldStore> store = WorldStore::open(path, SMALL, 5, messages);
        ASSERT_TRUE(store) << store.error().message;
        VoxelWorld world = generated_world(atlas);
        (void)store->restore(world, atlas);
        store->stage_named_player("Jürgen", {{7.0f, 6.0f, 8.0f}, 2.0f, -1.0f, AIR, false, true}, atlas);
        ASSERT_TRUE(store->close(world, atlas, own));
    }
    EXPECT_EQ(integer_of(path, "PRAGMA user_version"), 2);
    Result<WorldStore> store = WorldStore::open(path, SMALL, std::nullopt, messages);
    ASSERT_TRUE(store) << store.error().message;
    EXPECT_EQ(store->stored_player(atlas), own);
    const std::optional<PlayerState> named = store->named_player("Jürgen", atlas);
    ASSERT_TRUE(named.has_value());
    EXPECT_EQ(named->position, glm::vec3(7.0f, 6.0f, 8.0f));
    EXPECT_TRUE(named->fast);
    EXPECT_FALSE(store->named_player("jürgen", atlas).has_value()) << "names compare byte for byte";
}

}  // namespace
}  // namespace vellmora
