// Face links of a chunk and the fill through them.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "chunk/update.h"
#include "chunk/visibility.h"
#include "mesh/mesh_fixtures.h"

namespace vellmora::test {
namespace {

// Builds small chunks, grids and mesh lists by hand and checks each stage of deciding which chunks
// can be seen. The first tests cover the link bits that face_links finds in one chunk, and the
// next ones the fill that reachable_chunks runs over a grid of such links. MeshReach, which keeps
// its grid and fill between updates, is then held against fresh_reach, which works the same answer
// out from nothing at every step. The last test looks for opaque cells in a box across a chunk
// border. Boxes are in blocks, with chunk borders at multiples of 16.
constexpr BlockId STONE = 1;

// The flags are indexed by block id, so id 0 lets the fill pass and id 1, STONE, stops it; count
// has to cover both ids.
BlockTable stone_table() {
    BlockTable t;
    t.count = 2;
    t.opaque = {0, 1};
    return t;
}

Chunk solid() {
    Chunk c;
    c.blocks.fill(STONE);
    return c;
}

// Takes cell coordinates within the chunk, 0 to L on each axis; they are not checked here.
void dig(Chunk& c, int32_t x, int32_t y, int32_t z) {
    c.blocks[chunk_index(x, y, z)] = AIR;
}

// The last cell on an axis: a run that gets to L touches the East, Up or North face, as one that
// starts at 0 touches West, Down or South.
constexpr int32_t L = CHUNK_SIZE - 1;

TEST(FaceLinks, FollowOpenPathsOnly) {
    const BlockTable table = stone_table();
    struct Case {
        const char* name;
        // A plain function pointer, so the shapes below must be lambdas without captures.
        void (*shape)(Chunk&);
        FaceLinks expected;
    };
    const Case cases[] = {
        {"solid", [](Chunk&) {}, 0},
        {"all air", [](Chunk& c) { c.blocks.fill(AIR); }, ALL_FACE_LINKS},
        {"a shaft from bottom to top",
         [](Chunk& c) {
             // With x and z at 5 the shaft stays clear of the four side faces, so Up-Down is the
             // one pair expected.
             for (int32_t y = 0; y <= L; ++y) dig(c, 5, y, 5);
         },
         face_link(Direction::Up, Direction::Down)},
        {"a bent tunnel from west to north",
         [](Chunk& c) {
             // The two legs share the cell (7, 8, 7). Without it the west and north openings would
             // be separate pockets and give no link.
             for (int32_t x = 0; x <= 7; ++x) dig(c, x, 8, 7);
             for (int32_t z = 7; z <= L; ++z) dig(c, 7, 8, z);
         },
         face_link(Direction::West, Direction::North)},
        {"two separate pockets, each on two faces",
         [](Chunk& c) {
             // This run and the next never meet, so only two pairs are expected. A result that
             // pooled the faces of all open cells would give all six pairs of the four faces.
             for (int32_t x = 0; x <= L; ++x) dig(c, x, 3, 3);    // west-east
             for (int32_t z = 0; z <= L; ++z) dig(c, 10, 10, z);  // south-north
         },
         FaceLinks(face_link(Direction::West, Direction::East) |
                   face_link(Direction::South, Direction::North))},
        {"a corner cell alone touches three faces", [](Chunk& c) { dig(c, 0, 0, 0); },
         FaceLinks(face_link(Direction::West, Direction::Down) |
                   face_link(Direction::West, Direction::South) |
                   face_link(Direction::Down, Direction::South))},
        {"cells that meet only at an edge do not join",
         [](Chunk& c) {
             // The runs end at (6, 4, 4) and start at (7, 5, 5), which share no face. Each run
             // touches a single outer face, West or East, and one face alone makes no pair.
             for (int32_t x = 0; x <= 6; ++x) dig(c, x, 4, 4);
             for (int32_t x = 7; x <= L; ++x) dig(c, x, 5, 5);
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case digs into its own solid chunk, so no opening carries over from the case
        // before.
        Chunk chunk = solid();
        c.shape(chunk);
        EXPECT_EQ(face_links(chunk, table), c.expected);
    }
}

TEST(FaceLinks, EveryPairHasItsOwnBit) {
    FaceLinks all = 0;
    // Starting b at a + 1 visits each unordered pair once: 5 + 4 + 3 + 2 + 1 = 15 pairs.
    for (int a = 0; a < 6; ++a)
        for (int b = a + 1; b < 6; ++b) {
            const FaceLinks bit = face_link(Direction(a), Direction(b));
            EXPECT_EQ(bit, face_link(Direction(b), Direction(a)));
            // Checked before the bit is added: an overlap here means two pairs share a bit.
            EXPECT_EQ(all & bit, 0);
            all |= bit;
        }
    EXPECT_EQ(all, ALL_FACE_LINKS);
}

// A row of chunks along x from a start box in chunk 0.
std::vector<uint8_t> reach_along_x(const std::vector<FaceLinks>& links, float x = 8.0f) {
    ChunkGrid grid(int32_t(links.size()), 1, 1);
    grid.links = links;
    // The box is 0.4 wide around x. The default 8 gives 7.8 to 8.2, inside chunk 0; 32 gives 31.8
    // to 32.2, which lies in chunks 1 and 2.
    const float lo[3] = {x - 0.2f, 8, 8}, hi[3] = {x + 0.2f, 8.2f, 8.2f};
    // value() throws when there is no answer, so the box must not cross the edge of the grid.
    return reachable_chunks(grid, lo, hi).value();
}

TEST(ReachableChunks, StopsBehindAChunkWithoutAWayThrough) {
    const FaceLinks through = face_link(Direction::West, Direction::East);
    const FaceLinks bend = face_link(Direction::West, Direction::North);
    // The chunk that blocks is still seen (its faces towards the view); the one behind it is not.
    EXPECT_EQ(reach_along_x({0, through, through, 0, 0}), (std::vector<uint8_t>{1, 1, 1, 1, 0}));
    // Chunk 1 is entered from the west but leads only north, where this row has no chunk, so chunk
    // 2 stays unseen.
    EXPECT_EQ(reach_along_x({0, bend, 0}), (std::vector<uint8_t>{1, 1, 0}));
    EXPECT_EQ(reach_along_x({0, ALL_FACE_LINKS, ALL_FACE_LINKS}), (std::vector<uint8_t>{1, 1, 1}));
    // The start chunk is open on every side whatever its links.
    EXPECT_EQ(reach_along_x({0, 0, 0}, 24.0f), (std::vector<uint8_t>{1, 1, 1}));
    // A start box across a chunk border starts in both.
    EXPECT_EQ(reach_along_x({0, 0, 0, 0, 0}, 32.0f), (std::vector<uint8_t>{1, 1, 1, 1, 0}));
}

TEST(ReachableChunks, GoesRoundCorners) {
    // 3 x 1 x 3 chunks, start at (0, 0, 0): the way to (2, 0, 2) bends through
    // (2, 0, 0); every other chunk is closed.
    ChunkGrid grid(3, 1, 3);
    grid.links.assign(9, 0);
    // The three links make one path: east through (1, 0, 0), a turn towards larger z in (2, 0, 0),
    // then on through (2, 0, 1). Closing any of them cuts off (2, 0, 2).
    grid.links[grid.index({1, 0, 0})] = face_link(Direction::West, Direction::East);
    grid.links[grid.index({2, 0, 0})] = face_link(Direction::West, Direction::North);
    grid.links[grid.index({2, 0, 1})] = face_link(Direction::South, Direction::North);
    const float lo[3] = {4, 4, 4}, hi[3] = {5, 5, 5};
    const std::vector<uint8_t> seen = reachable_chunks(grid, lo, hi).value();
    // The last chunk has no links itself; being entered is enough to be seen.
    EXPECT_TRUE(seen[grid.index({2, 0, 2})]);
    EXPECT_TRUE(seen[grid.index({0, 0, 1})]);   // next to the start
    EXPECT_FALSE(seen[grid.index({1, 0, 2})]);  // behind closed chunks
    // Its neighbour (0, 0, 1) is seen but closed, so nothing passes on to here.
    EXPECT_FALSE(seen[grid.index({0, 0, 2})]);
}

TEST(ReachableChunks, NoAnswerAcrossTheGridsEdge) {
    ChunkGrid grid(2, 1, 1);
    // Part of this box is inside the grid and part outside, which gives no answer; a box wholly
    // outside does get one, as the next test shows.
    const float lo[3] = {-1, 4, 4}, hi[3] = {1, 5, 5};
    EXPECT_FALSE(reachable_chunks(grid, lo, hi).has_value());
    // The grid is one chunk high, so y from 15.5 to 16.5 straddles its top at 16.
    const float above_lo[3] = {4, 15.5f, 4}, above_hi[3] = {5, 16.5f, 5};
    EXPECT_FALSE(reachable_chunks(grid, above_lo, above_hi).has_value());
}

TEST(ReachableChunks, FromOutsideEntersThroughTheSidesFacingTheStart) {
    // 2 x 2 x 1 chunks seen from above and beyond x: the top layer and the far x
    // column are entered; the bottom near chunk only through a way in.
    ChunkGrid grid(2, 2, 1);
    grid.links.assign(4, 0);
    // The grid ends at 32 in x and y, so the box is beyond both, while its z lies within the
    // grid's single layer.
    const float lo[3] = {40, 40, 4}, hi[3] = {41, 41, 5};
    std::vector<uint8_t> seen = reachable_chunks(grid, lo, hi).value();
    // The 0 is chunk (0, 0, 0): both its neighbours are entered, but with no links neither leads
    // on to it.
    EXPECT_EQ(seen, (std::vector<uint8_t>{0, 1, 1, 1}));
    // The upper near chunk is entered from above, so an Up-Down link now carries the fill down
    // into (0, 0, 0).
    grid.links[grid.index({0, 1, 0})] = face_link(Direction::Up, Direction::Down);
    seen = reachable_chunks(grid, lo, hi).value();
    EXPECT_EQ(seen, (std::vector<uint8_t>{1, 1, 1, 1}));
}

// The fill for a mesh list worked out afresh: the grid over the meshes' chunks,
// links of one chunk's entries joined, then per mesh its chunk's answer.
std::optional<std::vector<uint8_t>> fresh_reach(const std::vector<ChunkMesh>& meshes, const float (&lo)[3],
                                                const float (&hi)[3]) {
    // Positions are in blocks, so the size is the highest chunk index plus one: x = 48 gives 48 /
    // 16 + 1 = 4.
    ChunkPos size = {0, 0, 0};
    for (const ChunkMesh& m : meshes)
        size = {std::max(size.x, int32_t(m.position[0]) / CHUNK_SIZE + 1),
                std::max(size.y, int32_t(m.position[1]) / CHUNK_SIZE + 1),
                std::max(size.z, int32_t(m.position[2]) / CHUNK_SIZE + 1)};
    ChunkGrid grid(size.x, size.y, size.z);
    std::vector<FaceLinks> joined(grid.links.size(), 0);
    // Kept apart from the joined links because 0 is also a valid value for a closed chunk; chunks
    // without a mesh keep the links the grid was made with.
    std::vector<uint8_t> listed(grid.links.size(), 0);
    auto cell = [&](const ChunkMesh& m) {
        return grid.index({int32_t(m.position[0]) / CHUNK_SIZE, int32_t(m.position[1]) / CHUNK_SIZE,
                           int32_t(m.position[2]) / CHUNK_SIZE});
    };
    for (const ChunkMesh& m : meshes) joined[cell(m)] |= m.face_links, listed[cell(m)] = 1;
    for (size_t i = 0; i < grid.links.size(); ++i)
        if (listed[i]) grid.links[i] = joined[i];
    const std::optional<std::vector<uint8_t>> seen = reachable_chunks(grid, lo, hi);
    if (!seen) return std::nullopt;
    std::vector<uint8_t> out;
    // One answer per mesh in list order, so two entries for one chunk get the same value.
    for (const ChunkMesh& m : meshes) out.push_back((*seen)[cell(m)]);
    return out;
}

ChunkMesh mesh_at(int32_t x, int32_t y, int32_t z, FaceLinks links) {
    ChunkMesh m;
    m.position = {float(x * CHUNK_SIZE), float(y * CHUNK_SIZE), float(z * CHUNK_SIZE), 0};
    m.face_links = links;
    return m;
}

TEST(MeshReach, AnswersAsAFreshFillWhileTheViewAndTheListChange) {
    // 4 x 2 x 3 chunks, listed in a shuffled order, with links from a fixed
    // pseudo-random sequence: two open pairs at most each, so the fill stops somewhere.
    std::vector<ChunkMesh> meshes;
    uint32_t r = 12345;
    // The comma operator steps r first and then returns it without its low 8 bits, which repeat
    // with short periods in a generator modulo a power of two.
    auto next = [&r] { return r = r * 1103515245u + 12345u, r >> 8; };
    for (int32_t i = 0; i < 24; ++i) {
        // 7 and 24 have no common factor, so k takes each value from 0 to 23 once: 0, 7, 14, 21, 4
        // and so on.
        const int32_t k = (i * 7) % 24;
        FaceLinks links = 0;
        for (int n = 0; n < 2; ++n) links |= FaceLinks(1u << (next() % 15));
        // Splits k into x, y and z: 14 gives 14 % 4 = 2, 14 / 4 % 2 = 1 and 14 / 8 = 1.
        meshes.push_back(mesh_at(k % 4, k / 4 % 2, k / 8, links));
    }
    struct Step {
        const char* name;
        void (*change)(std::vector<ChunkMesh>&);
        float lo[3], hi[3];
    };
    // The steps build on each other: a change stays in the list for all later steps, so their
    // order matters.
    const Step steps[] = {
        {"start in a corner chunk", nullptr, {4, 4, 4}, {4.5f, 4.5f, 4.5f}},
        {"moved within the same chunk", nullptr, {9, 9, 9}, {9.5f, 9.5f, 9.5f}},
        {"moved to the next chunk", nullptr, {20, 9, 9}, {20.5f, 9.5f, 9.5f}},
        {"a box over four chunks", nullptr, {31.5f, 15.5f, 9}, {32.5f, 16.5f, 9.5f}},
        {"a mesh's links change",
         [](std::vector<ChunkMesh>& m) { m[5].face_links = ALL_FACE_LINKS; },
         {31.5f, 15.5f, 9},
         {32.5f, 16.5f, 9.5f}},
        {"a chunk meshed again goes to the end",
         [](std::vector<ChunkMesh>& m) {
             // Moved out before the erase, which would destroy it. The entries behind it shift
             // down by one, so answers kept by list position would go wrong here.
             ChunkMesh again = std::move(m[3]);
             m.erase(m.begin() + 3);
             again.face_links = 0;
             m.push_back(std::move(again));
         },
         {31.5f, 15.5f, 9},
         {32.5f, 16.5f, 9.5f}},
        {"two entries for one chunk",
         [](std::vector<ChunkMesh>& m) {
             // Chunk (1, 1, 1) is already listed, so the links of both entries have to be joined.
             m.push_back(mesh_at(1, 1, 1, face_link(Direction::Up, Direction::East)));
         },
         {4, 4, 4},
         {4.5f, 4.5f, 4.5f}},
        {"from above the world", nullptr, {30, 60, 20}, {31, 61, 21}},
        {"across the top edge", nullptr, {30, 31.5f, 20}, {31, 32.5f, 21}},
        {"back inside", nullptr, {50, 20, 40}, {50.5f, 20.5f, 40.5f}},
        {"the chunks at the far corner gone",
         [](std::vector<ChunkMesh>& m) { m.resize(m.size() - 9); },
         {4, 4, 4},
         {4.5f, 4.5f, 4.5f}},
    };
    // One object lives through all the steps, so anything stale it keeps shows up as a difference
    // from the fresh fill.
    MeshReach reach;
    size_t left_out = 0;
    for (const Step& step : steps) {
        if (step.change) step.change(meshes);
        const std::vector<uint8_t>* got = reach.update(meshes, step.lo, step.hi);
        const std::optional<std::vector<uint8_t>> want = fresh_reach(meshes, step.lo, step.hi);
        // A null pointer has to match the fresh fill having no answer; stopping here keeps the
        // comparison below from reading through null.
        ASSERT_EQ(got != nullptr, want.has_value()) << step.name;
        if (want) {
            EXPECT_EQ(*got, *want) << step.name;
            left_out += size_t(std::count(got->begin(), got->end(), 0));
        }
    }
    // The fill left chunks out along the way, or the comparison would prove little.
    EXPECT_GT(left_out, 0u);
}

TEST(MeshReach, FillsAgainOnlyWhenTheStartChunksOrTheListChange) {
    std::vector<ChunkMesh> meshes;
    for (int32_t x = 0; x < 3; ++x) meshes.push_back(mesh_at(x, 0, 0, 0));
    MeshReach reach;
    const float a_lo[3] = {2, 2, 2}, a_hi[3] = {3, 3, 3};
    const float b_lo[3] = {9, 9, 9}, b_hi[3] = {10, 10, 10};  // the same chunk
    const float c_lo[3] = {20, 2, 2}, c_hi[3] = {21, 3, 3};   // the next one
    // Both boxes lie in chunk 0, so the second update has to reuse the first one's fill and grid.
    reach.update(meshes, a_lo, a_hi);
    reach.update(meshes, b_lo, b_hi);
    EXPECT_EQ(reach.fills_run(), 1u);
    EXPECT_EQ(reach.grids_built(), 1u);
    reach.update(meshes, c_lo, c_hi);
    EXPECT_EQ(reach.fills_run(), 2u);
    // The box stays the same and only a link in the list changes, which costs one more fill and a
    // second grid.
    meshes[2].face_links = ALL_FACE_LINKS;
    reach.update(meshes, c_lo, c_hi);
    EXPECT_EQ(reach.fills_run(), 3u);
    EXPECT_EQ(reach.grids_built(), 2u);
}

TEST(OpaqueInBox, SeesCellsOfEveryChunkTheBoxOverlaps) {
    VoxelWorld world(2, 1, 1);
    const BlockTable table = stone_table();
    // Covers cells 15 and 16 in x, one in each chunk, so looking only in the chunk of the low
    // corner would miss the stone at 16.
    const float lo[3] = {15.5f, 4.5f, 4.5f}, hi[3] = {16.5f, 5.5f, 5.5f};
    EXPECT_FALSE(opaque_in_box(world, table, lo, hi));
    world.set_block(16, 5, 5, STONE);
    EXPECT_TRUE(opaque_in_box(world, table, lo, hi));
    // Cleared first, so that only the stone at 14 could be found; that cell ends at x = 15, short
    // of the box's 15.5.
    world.set_block(16, 5, 5, AIR);
    world.set_block(14, 5, 5, STONE);  // outside the box
    EXPECT_FALSE(opaque_in_box(world, table, lo, hi));
}

}  // namespace
}  // namespace vellmora::test
