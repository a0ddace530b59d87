// A world built on many workers is the world built on one thread, to the byte.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include "chunk/update.h"
#include "chunk/world_build.h"
#include "generator/generator.h"

namespace vellmora {
namespace {

// The shipped content: its real models give the mesher every kind of face.
const Atlas& game_atlas() {
    // A local static is loaded once, on the first call, and shared by the tests after it.
    static const Atlas atlas = [] {
        Atlas a;
        std::ostringstream messages;
        // ADD_FAILURE marks the test as failed but does not return, so the function still hands
        // back an atlas.
        if (!a.load(VM_SOURCE_DIR, messages).ok()) ADD_FAILURE() << messages.str();
        return a;
    }();
    return atlas;
}

struct Built {
    // Declared before the meshes, so it is destroyed after them. Held by pointer, the world also
    // keeps its address when a Built is returned by value.
    std::unique_ptr<VoxelWorld> world;
    std::unique_ptr<WorldMeshes> meshes;
};

// 5 x 4 x 3 chunks: edge and inner columns on both axes, the full height.
Built fresh() {
    // The world has to exist first, as the meshes are constructed from it.
    Built b{std::make_unique<VoxelWorld>(5, 4, 3), nullptr};
    b.meshes = std::make_unique<WorldMeshes>(*b.world, game_atlas());
    return b;
}

// An ASSERT in here leaves only this function, so the calling test goes on with its next lines.
void expect_same(const Built& a, const Built& b, const std::string& what) {
    const VoxelWorld& wa = *a.world;
    const VoxelWorld& wb = *b.world;
    for (int32_t x = 0; x < wa.width(); ++x)
        for (int32_t y = 0; y < wa.height(); ++y)
            for (int32_t z = 0; z < wa.depth(); ++z) {
                const ChunkPos p = {x, y, z};
                const Chunk& ca = *wa.chunk(p);
                const Chunk& cb = *wb.chunk(p);
                ASSERT_EQ(ca.blocks, cb.blocks) << what << ": blocks of chunk " << x << "," << y << "," << z;
                ASSERT_EQ(ca.light, cb.light) << what << ": light of chunk " << x << "," << y << "," << z;
                const auto& la = a.meshes->chunk_vertices(wa, p);
                const auto& lb = b.meshes->chunk_vertices(wb, p);
                ASSERT_TRUE(la && lb) << what << ": a chunk left unmeshed";
                // Equal sizes must hold before memcmp, which reads la's byte count from both
                // lists.
                ASSERT_EQ(la->size(), lb->size())
                    << what << ": vertices of chunk " << x << "," << y << "," << z;
                if (!la->empty()) {  // an empty list may have no storage to compare
                    EXPECT_EQ(std::memcmp(la->data(), lb->data(), la->size() * sizeof(ChunkVertex)), 0)
                        << what << ": vertex bytes of chunk " << x << "," << y << "," << z;
                }
                EXPECT_EQ(a.meshes->face_links(wa, p), b.meshes->face_links(wb, p)) << what;
            }
    EXPECT_EQ(a.meshes->ready, b.meshes->ready) << what << ": the order the next update uploads in";
    EXPECT_EQ(a.meshes->meshed_ahead, b.meshes->meshed_ahead) << what;
    // The lists of b must be empty: build_world may leave no chunk or block change waiting for a
    // later update.
    EXPECT_TRUE(wb.dirty_chunks.empty()) << what;
    EXPECT_TRUE(wb.changed_blocks.empty()) << what;
}

TEST(WorldBuild, OnAnyNumberOfWorkersTheSameBytesAsOneThread) {
    for (const uint64_t seed : {1ull, 0xC0FFEEull}) {
        // One thread: the generator, then the meshing ahead of the first update.
        Built sequential = fresh();
        SplitMix64 seeds(seed);
        ASSERT_TRUE(generate_terrain(*sequential.world, game_atlas(), seeds).ok());
        mesh_ahead(*sequential.world, *sequential.meshes, game_atlas());
        // Drawn after the build, this value shows where the sequence stands; a build that took one
        // draw more or fewer would give another.
        const uint64_t next_draw = seeds.next_u64();

        for (const unsigned workers : {1u, 3u}) {
            // A new world and a generator at the same seed for each worker count, so no run starts
            // from another's result.
            Built parallel = fresh();
            SplitMix64 parallel_seeds(seed);
            JobPool pool(workers);
            ASSERT_TRUE(
                build_world(*parallel.world, *parallel.meshes, game_atlas(), parallel_seeds, pool).ok());
            expect_same(sequential, parallel,
                        std::to_string(workers) + " workers, seed " + std::to_string(seed));
            EXPECT_EQ(parallel_seeds.next_u64(), next_draw) << "the same number of draws";
        }
    }
}

TEST(WorldBuild, AContentWithoutTheTerrainBlocksIsAnError) {
    // Never loaded, so it lacks the blocks the terrain asks for by name.
    Atlas empty;
    VoxelWorld world(2, 1, 2);
    WorldMeshes meshes(world, empty);
    SplitMix64 seeds(1);
    JobPool pool(2);
    const Status built = build_world(world, meshes, empty, seeds, pool);
    // Has to stop on success, since the next line reads the error; that message must name the
    // missing block.
    ASSERT_FALSE(built.ok());
    EXPECT_NE(built.error().message.find("vellmora:stone"), std::string::npos) << built.error().message;
}

}  // namespace
}  // namespace vellmora
