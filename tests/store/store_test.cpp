// The world file's round trip, headless: edits and the player come back by block
// name under a content set that numbers the blocks differently; a cell set back
// to its generated block leaves no row; stored types the content lacks show air
// and keep their rows until the player edits the cell; the player is written
// every few seconds, not every frame; and writes that fail while playing are
// reported once, kept and retried until they work.
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <sstream>

#include "store/player_state.h"
#include "store_fixtures.h"

namespace vellmora {
namespace {

using namespace store_test;
using namespace std::chrono_literals;

// Drives the world store through its life on a file in a temporary folder: open, restore over a
// freshly generated world, set blocks, record and save the frame, close, then open the same path
// again. What comes back is compared with newly generated terrain plus a list of expected
// exceptions. One test leaves the file out and passes a player state through the player and camera
// alone. Times are handed in as offsets from T0, so save periods pass without waiting.
const WorldStore::Clock::time_point T0{};

// Messages go to the caller's stream, so a test can check that nothing was reported. A seed of
// nullopt is for a world that must already exist and supply its own.
Result<WorldStore> open_at(const fs::path& path, std::ostream& messages, std::optional<uint64_t> seed = 1234,
                           WorldStore::Clock::time_point now = T0) {
    return WorldStore::open(path, SMALL, seed, messages, now);
}

// Every cell of `world` equals `expected` except the listed ones, which hold their block.
void expect_world(const VoxelWorld& world, const VoxelWorld& expected,
                  const std::vector<std::pair<BlockPos, BlockId>>& exceptions) {
    // The listed cells are checked one by one first, so a wrong one is named by its position; the
    // count below only gives a total.
    for (const auto& [p, id] : exceptions)
        EXPECT_EQ(world.get_block(p.x, p.y, p.z), id) << "at " << p.x << "," << p.y << "," << p.z;
    size_t differing = 0;
    for (int32_t x = 0; x < world.width() * CHUNK_SIZE; ++x)
        for (int32_t y = 0; y < world.height() * CHUNK_SIZE; ++y)
            for (int32_t z = 0; z < world.depth() * CHUNK_SIZE; ++z)
                if (world.get_block(x, y, z) != expected.get_block(x, y, z)) ++differing;
    // A listed cell may hold the very block that was generated, and then it does not differ and
    // must not be counted. List each cell once: a repeated one would count twice here but once in
    // the scan.
    size_t listed_differing = 0;
    for (const auto& [p, id] : exceptions)
        if (expected.get_block(p.x, p.y, p.z) != id) ++listed_differing;
    // With the listed cells already checked, any surplus comes from cells outside the list. Three
    // listed edits that all differ from the terrain allow a count of exactly 3.
    EXPECT_EQ(differing, listed_differing) << "cells changed that no edit touched";
}

TEST(WorldStoreRoundTrip, EditsAndPlayerComeBackByNameUnderOtherBlockNumbers) {
    TempFolder dir;
    const fs::path path = dir / "world.vmw";
    const Atlas saving = saving_atlas();
    // The selected block is a number of the saving atlas, and it means another block, or none,
    // under a different atlas.
    const PlayerState player{{10.25f, 5.0f, 9.75f}, 1.2345f, -0.4321f, id_of(saving, "lamp"), true, true};
    std::ostringstream messages;
    {
        // The inner scope destroys the store before the same file is opened again below.
        Result<WorldStore> store = open_at(path, messages);
        ASSERT_TRUE(store) << store.error().message;
        EXPECT_TRUE(store->created());
        EXPECT_TRUE(fs::exists(path)) << "a new world is written at once";
        VoxelWorld world = generated_world(saving);
        EXPECT_EQ(store->restore(world, saving).stored_changes, 0u);

        world.set_block(3, 4, 3, AIR);                     // broken
        world.set_block(5, 5, 5, id_of(saving, "glass"));  // placed in the air
        world.set_block(7, 2, 7, id_of(saving, "lamp"));   // put in for stone
        // Record comes before save: save_frame is not given the world, so it can only write
        // changes the store has already been told of.
        record_frame(*store, world, saving);
        store->save_frame(saving, player, T0 + 1s);
        end_frame(world);
        EXPECT_EQ(store->stored_changes(), 3u);
        ASSERT_TRUE(store->close(saving, player));
    }

    const Atlas renumbered = renumbered_atlas();
    // No seed is given, so the 1234 expected below can only come from the file.
    Result<WorldStore> store = open_at(path, messages, std::nullopt);
    ASSERT_TRUE(store) << store.error().message;
    EXPECT_FALSE(store->created());
    EXPECT_EQ(store->seed(), 1234u) << "an existing world keeps its own seed";
    VoxelWorld world = generated_world(renumbered);
    const RestoreReport report = store->restore(world, renumbered);
    EXPECT_EQ(report.stored_changes, 3u);
    const std::vector<BlockPos> changed{{3, 4, 3}, {5, 5, 5}, {7, 2, 7}};
    // The order of the reported cells is left open. Passing both end iterators makes lists of
    // different lengths compare unequal instead of reading past the shorter one.
    EXPECT_TRUE(std::is_permutation(report.cells.begin(), report.cells.end(), changed.begin(), changed.end()))
        << report.cells.size() << " cells";
    EXPECT_TRUE(report.missing_types.empty());
    // The ids here are looked up in the renumbered atlas, so a file that kept raw numbers would
    // fail.
    expect_world(
        world, generated_world(renumbered),
        {{{3, 4, 3}, AIR}, {{5, 5, 5}, id_of(renumbered, "glass")}, {{7, 2, 7}, id_of(renumbered, "lamp")}});

    const std::optional<PlayerState> back = store->stored_player(renumbered);
    ASSERT_TRUE(back.has_value());
    // Position and angles are compared exactly, so the file must keep the floats without rounding.
    EXPECT_EQ(back->position, player.position);
    EXPECT_EQ(back->yaw, player.yaw);
    EXPECT_EQ(back->pitch, player.pitch);
    EXPECT_EQ(back->selected_block, id_of(renumbered, "lamp")) << "the selected block follows its name";
    // Guards the check above: if both atlases gave the lamp the same number, a raw number would
    // pass as well.
    EXPECT_NE(back->selected_block, player.selected_block);
    EXPECT_TRUE(back->flying);
    EXPECT_TRUE(back->fast);
    EXPECT_EQ(messages.str(), "");
}

// Whether a choice may be held is decided by the atlas given when reading, not by the one it was
// saved under. The store's own player and a named player must follow the same rule.
TEST(WorldStoreRoundTrip, AChoiceThatMayNoLongerBeHeldIsNotHandedBack) {
    TempFolder dir;
    const fs::path path = dir / "world.vmw";
    const Atlas saving = saving_atlas();
    const PlayerState holding_lamp{{1.0f, 5.0f, 1.0f}, 0, 0, id_of(saving, "lamp"), false, false};
    std::ostringstream messages;
    {
        Result<WorldStore> store = open_at(path, messages);
        ASSERT_TRUE(store) << store.error().message;
        VoxelWorld world = generated_world(saving);
        (void)store->restore(world, saving);
        // The named player and the player given to close carry the same state, so one expected
        // block serves both checks.
        store->stage_named_player("ada", holding_lamp, saving);
        ASSERT_TRUE(store->save_edits(T0 + 1s));
        ASSERT_TRUE(store->close(saving, holding_lamp));
    }
    // The same names, the lamp now unbreakable: a world saved when the wheel
    // reached it must not put it back in the player's hand.
    Atlas hardened = saving_atlas();
    // Only this flag differs from the saving atlas; the lamp still exists under its name, so this
    // is not the missing-type case.
    hardened.block_defs[id_of(hardened, "lamp")].unbreakable = true;
    // The cast gives both list entries one pointer type, without which the list's type cannot be
    // deduced. The unchanged atlas goes first and shows that the file does hold the lamp, so the
    // air in the second pass comes from the flag.
    for (const Atlas* atlas : {&saving, static_cast<const Atlas*>(&hardened)}) {
        const bool holdable = atlas == &saving;
        SCOPED_TRACE(holdable ? "lamp holdable" : "lamp unbreakable");
        Result<WorldStore> store = open_at(path, messages, std::nullopt);
        ASSERT_TRUE(store) << store.error().message;
        const std::optional<PlayerState> own = store->stored_player(*atlas);
        const std::optional<PlayerState> ada = store->named_player("ada", *atlas);
        ASSERT_TRUE(own.has_value());
        ASSERT_TRUE(ada.has_value());
        // Air stands for no choice; apply_player_state leaves the player's selection alone when it
        // gets it.
        const BlockId expected = holdable ? id_of(*atlas, "lamp") : AIR;
        EXPECT_EQ(own->selected_block, expected);
        EXPECT_EQ(ada->selected_block, expected);
        EXPECT_EQ(own->position, holding_lamp.position) << "the rest comes back";
    }
}

TEST(WorldStoreRoundTrip, PlayerStateTravelsThroughPlayerAndCamera) {
    Player player;
    Camera camera(853, 480, 0.8f, 0.1f, 100.0f);
    // No atlas takes part, so the block is a plain number. The floats have exact binary values,
    // which suits the exact comparison below.
    const PlayerState state{{1.5f, 2.0f, 3.5f}, 0.75f, -0.25f, 4, true, false};
    apply_player_state(state, player, camera);
    EXPECT_EQ(player_state(player, camera), state);

    // A selected block the content lacks comes back as air: the player's choice stays.
    PlayerState unknown = state;
    unknown.selected_block = AIR;
    // 5 differs from the 4 applied before, so the final check shows that this later choice
    // survived.
    player.select_block(5);
    apply_player_state(unknown, player, camera);
    EXPECT_EQ(player.selected_block(), 5);
}

TEST(WorldStoreRoundTrip, ACellSetBackToItsGeneratedBlockLeavesNoRow) {
    TempFolder dir;
    const fs::path path = dir / "world.vmw";
    const Atlas atlas = saving_atlas();
    const PlayerState player{{1.0f, 5.0f, 1.0f}, 0, 0, 2, false, false};
    std::ostringstream messages;
    {
        Result<WorldStore> store = open_at(path, messages);
        ASSERT_TRUE(store) << store.error().message;
        VoxelWorld world = generated_world(atlas);
        (void)store->restore(world, atlas);

        // This frame must first produce a row, so that the later count of 0 shows a removal and
        // not a change that was never stored.
        world.set_block(3, 4, 3, AIR);
        record_frame(*store, world, atlas);
        store->save_frame(atlas, player, T0 + 1s);
        end_frame(world);
        EXPECT_EQ(store->stored_changes(), 1u);

        world.set_block(3, 4, 3, id_of(atlas, "dirt"));  // the generated block again
        // Within one frame: glass, then stone again; the frame ends as generated.
        world.set_block(1, 1, 1, id_of(atlas, "glass"));
        // The last block set in the frame decides. Here it equals the generated stone, so the
        // glass in between must leave no trace in the count.
        world.set_block(1, 1, 1, id_of(atlas, "stone"));
        record_frame(*store, world, atlas);
        store->save_frame(atlas, player, T0 + 2s);
        end_frame(world);
        // The count drops from 1 to 0: the dirt cell loses its row and the stone cell never gains
        // one.
        EXPECT_EQ(store->stored_changes(), 0u);
        ASSERT_TRUE(store->close(atlas, player));
    }
    Result<WorldStore> store = open_at(path, messages);
    ASSERT_TRUE(store) << store.error().message;
    VoxelWorld world = generated_world(atlas);
    // A fresh store reads the file, so this shows that the row is gone from disk and not only from
    // memory.
    EXPECT_EQ(store->restore(world, atlas).stored_changes, 0u);
    expect_world(world, generated_world(atlas), {});
}

TEST(WorldStoreRoundTrip, MissingTypesShowAirAndKeepTheirRowsUntilEdited) {
    TempFolder dir;
    const fs::path path = dir / "world.vmw";
    const Atlas saving = saving_atlas();
    const PlayerState player{{1.0f, 5.0f, 1.0f}, 0, 0, id_of(saving, "lamp"), false, false};
    std::ostringstream messages;
    {
        Result<WorldStore> store = open_at(path, messages);
        ASSERT_TRUE(store) << store.error().message;
        VoxelWorld world = generated_world(saving);
        (void)store->restore(world, saving);
        // Two glass, one lamp and one stone make four rows, of which the shrunk atlas knows only
        // the stone.
        world.set_block(5, 5, 5, id_of(saving, "glass"));
        world.set_block(6, 5, 5, id_of(saving, "glass"));
        world.set_block(7, 5, 7, id_of(saving, "lamp"));
        world.set_block(8, 5, 8, id_of(saving, "stone"));
        record_frame(*store, world, saving);
        store->save_frame(saving, player, T0 + 1s);
        ASSERT_TRUE(store->close(saving, player));
    }

    // Without glass and lamp: those cells show air, one line names the types.
    const Atlas shrunk = shrunk_atlas();
    {
        Result<WorldStore> store = open_at(path, messages);
        ASSERT_TRUE(store) << store.error().message;
        VoxelWorld world = generated_world(shrunk);
        const RestoreReport report = store->restore(world, shrunk);
        // All four rows still count as stored, including the three whose types are missing.
        EXPECT_EQ(report.stored_changes, 4u);
        EXPECT_EQ(describe_missing_types(report),
                  "3 stored cells use block types missing from the content and show air: "
                  "vellmora:glass (2), vellmora:lamp (1)");
        expect_world(
            world, generated_world(shrunk),
            {{{5, 5, 5}, AIR}, {{6, 5, 5}, AIR}, {{7, 5, 7}, AIR}, {{8, 5, 8}, id_of(shrunk, "stone")}});
        // The player itself must come back, with only the selection replaced by air.
        EXPECT_EQ(store->stored_player(shrunk)->selected_block, AIR) << "the lamp is not in this content";

        // The first frame sees every restored cell as changed: none of them may be
        // rewritten. The player edits one of the glass cells.
        world.set_block(6, 5, 5, id_of(shrunk, "dirt"));
        const PlayerState holding_dirt{{1.0f, 5.0f, 1.0f}, 0, 0, id_of(shrunk, "dirt"), false, false};
        // The air shown at a missing cell must not be recorded as its block. Air is also what was
        // generated there, so the untouched glass and the lamp would lose their rows and the count
        // below would be 2 instead of 4.
        record_frame(*store, world, shrunk);
        store->save_frame(shrunk, holding_dirt, T0 + 1s);
        end_frame(world);
        EXPECT_EQ(store->stored_changes(), 4u);
        ASSERT_TRUE(store->close(shrunk, holding_dirt));
    }

    // Reading with the full atlas again shows that the rows kept their type names: the untouched
    // glass and lamp return, while the edited cell stays dirt.
    Result<WorldStore> store = open_at(path, messages);
    ASSERT_TRUE(store) << store.error().message;
    VoxelWorld world = generated_world(saving);
    const RestoreReport report = store->restore(world, saving);
    EXPECT_TRUE(report.missing_types.empty());
    expect_world(world, generated_world(saving),
                 {{{5, 5, 5}, id_of(saving, "glass")},
                  {{6, 5, 5}, id_of(saving, "dirt")},
                  {{7, 5, 7}, id_of(saving, "lamp")},
                  {{8, 5, 8}, id_of(saving, "stone")}});
    EXPECT_EQ(messages.str(), "");
}

TEST(WorldStoreRoundTrip, ThePlayerIsWrittenEveryFewSecondsNotEveryFrame) {
    TempFolder dir;
    const fs::path path = dir / "world.vmw";
    const Atlas atlas = saving_atlas();
    std::ostringstream messages;
    // The two states differ only in x, 2 against 3, so the value read back tells which save wrote
    // it.
    const PlayerState early{{2.0f, 5.0f, 2.0f}, 0.5f, 0.0f, 2, false, false};
    const PlayerState later{{3.0f, 5.0f, 2.0f}, 0.5f, 0.0f, 2, false, false};
    {
        Result<WorldStore> store = open_at(path, messages);
        ASSERT_TRUE(store) << store.error().message;
        VoxelWorld world = generated_world(atlas);
        (void)store->restore(world, atlas);
        // One millisecond short of the period, counted from the opening at T0. No block was
        // edited, and letting the store go must not write the player either.
        store->save_frame(atlas, early, T0 + PLAYER_SAVE_PERIOD - 1ms);
        // Gone without close, as when the process is killed.
    }
    {
        Result<WorldStore> store = open_at(path, messages);
        ASSERT_TRUE(store) << store.error().message;
        EXPECT_FALSE(store->stored_player(atlas).has_value()) << "written before its period had passed";
        VoxelWorld world = generated_world(atlas);
        (void)store->restore(world, atlas);
        // Exactly one period after opening is enough. Without a close, this call alone must have
        // put the player in the file.
        store->save_frame(atlas, later, T0 + PLAYER_SAVE_PERIOD);
    }
    Result<WorldStore> store = open_at(path, messages);
    ASSERT_TRUE(store) << store.error().message;
    // An empty optional compares unequal to a state, so a missing player fails here without being
    // dereferenced.
    EXPECT_EQ(store->stored_player(atlas), later);
}

}  // namespace
}  // namespace vellmora
