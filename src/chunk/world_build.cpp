/*
 * Builds a whole world as one graph of jobs: a shaping job per chunk column, a single tree job
 * after all of those, a finishing job per column, then a meshing job per chunk. Only the
 * dependencies given to the pool keep a job from reading blocks that are still being written.
 * Column jobs put their dirty marks in separate sets, which are merged into the world's set when
 * no column job is writing them. The jobs use locals of build_world by reference, so it must not
 * return before the pool's wait does.
 */
#include "chunk/world_build.h"

#include <atomic>
#include <chrono>
#include <vector>

#include "common/fatal.h"
#include "generator/generator.h"

namespace vellmora {

namespace {

using Clock = std::chrono::steady_clock;

double milliseconds_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Stops at the first chunk without a mark. Marks for positions outside the world go unnoticed
// here.
bool all_dirty(const VoxelWorld& world) {
    for (int32_t x = 0; x < world.width(); ++x)
        for (int32_t y = 0; y < world.height(); ++y)
            for (int32_t z = 0; z < world.depth(); ++z)
                if (!world.dirty_chunks.contains({x, y, z})) return false;
    return true;
}

}  // namespace

Status build_world(VoxelWorld& world, WorldMeshes& meshes, const Atlas& atlas, SeedSource& seeds,
                   JobPool& pool, BuildTimes* times) {
    if (meshes.chunk_count() != world.chunk_count()) fatal("chunk meshes made for another world");
    if (!all_dirty(world) || !meshes.ready.empty() || !meshes.meshes.empty())
        fatal("a world is built only as made, before any meshing");
    // Looked up before the world or the meshes are touched, so this error leaves both as they were
    // given.
    const Result<TerrainBlocks> blocks = find_terrain_blocks(atlas);
    if (!blocks) return blocks.error();
    const Clock::time_point start = Clock::now();
    Clock::time_point generated = start;

    const Generator generator(atlas, blocks.value());
    // The seeds are drawn from on the calling thread before any job exists. The jobs share the
    // finished plan, so their timing cannot change the numbers.
    const GenerationPlan plan = generator.plan(world, seeds);
    const int32_t width = world.width(), depth = world.depth();
    // With a depth of 16, column (2, 3) has index 35. The loops that fill `shaped` and `finished`
    // run cx outside and cz inside to match this, so finished[column(cx, cz)] is that column's
    // job.
    auto column = [depth](int32_t cx, int32_t cz) { return size_t(cx) * size_t(depth) + size_t(cz); };
    // Each chunk column's dirty marks, added to the world's set by one job at a time.
    std::vector<ChunkPosSet> marks(size_t(width) * size_t(depth), ChunkPosSet(width, world.height(), depth));
    // Merging in column order, not in the order the jobs ended, keeps the set's order independent
    // of the workers. Each set is emptied so that the finishing pass can fill it again.
    auto add_marks = [&world, &marks] {
        for (ChunkPosSet& set : marks) {
            for (const ChunkPos& p : set.items()) world.dirty_chunks.insert(p);
            set.clear();
        }
    };

    std::vector<JobPool::JobId> shaped, finished;
    std::atomic<size_t> columns_left = marks.size();
    for (int32_t cx = 0; cx < width; ++cx)
        for (int32_t cz = 0; cz < depth; ++cz)
            shaped.push_back(pool.add([&, cx, cz]() -> Status {
                generator.shape(world, plan, cx, cz, marks[column(cx, cz)]);
                return Ok{};
            }));
    const JobPool::JobId trees = pool.add(
        [&]() -> Status {
            add_marks();  // the trees mark the world's set themselves
            generator.grow_trees(world, plan);
            return Ok{};
        },
        shaped);
    for (int32_t cx = 0; cx < width; ++cx)
        for (int32_t cz = 0; cz < depth; ++cz)
            finished.push_back(pool.add(
                [&, cx, cz]() -> Status {
                    generator.finish(world, plan, cx, cz, marks[column(cx, cz)]);
                    // The last column done ends generation (meshing may have begun).
                    if (--columns_left == 0) generated = Clock::now();
                    return Ok{};
                },
                std::span(&trees, 1)));

    // A chunk's mesh reads the chunk and its face neighbours: those above and
    // below are in its own column, the others in the four columns beside it.
    for (int32_t cx = 0; cx < width; ++cx)
        for (int32_t cy = 0; cy < world.height(); ++cy)
            for (int32_t cz = 0; cz < depth; ++cz) {
                // A chunk at the corner (0, 0) of a larger world waits for three columns, an inner
                // one for five.
                std::vector<JobPool::JobId> after = {finished[column(cx, cz)]};
                if (cx > 0) after.push_back(finished[column(cx - 1, cz)]);
                if (cx + 1 < width) after.push_back(finished[column(cx + 1, cz)]);
                if (cz > 0) after.push_back(finished[column(cx, cz - 1)]);
                if (cz + 1 < depth) after.push_back(finished[column(cx, cz + 1)]);
                const ChunkPos p = {cx, cy, cz};
                // `p` is captured by value because it ends with its loop pass, while the job may
                // run later.
                pool.add(
                    [&, p]() -> Status {
                        build_chunk_mesh(meshes.chunk_vertices(world, p), atlas, meshes.table(),
                                         world.neighbours(p));
                        meshes.face_links(world, p) = face_links(*world.chunk(p), meshes.table());
                        meshes.prepare_upload(world, p);
                        return Ok{};
                    },
                    after);
            }
    // On an error nothing below runs: the finishing marks stay unmerged and no chunk is listed as
    // ready here.
    if (Status done = pool.wait(); !done) return done;
    add_marks();
    world.clear_changed();

    // As mesh_ahead lists them: the dirty chunks inside the world, in the set's order.
    for (const ChunkPos& p : world.dirty_chunks.items())
        if (world.has_chunk(p)) meshes.ready.push_back(p);
    meshes.meshed_ahead = true;
    world.dirty_chunks.clear();
    if (times) {
        const Clock::time_point end = Clock::now();
        // The two times share the boundary `generated`, so meshing that overlaps generation counts
        // as generation. If generation ends at 300 ms and all is done at 450 ms, they are 300 and
        // 150.
        times->generation_ms = milliseconds_between(start, generated);
        times->meshing_ms = milliseconds_between(generated, end);
    }
    return Ok{};
}

}  // namespace vellmora
