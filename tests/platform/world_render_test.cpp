// The chunk pass on the game's own world. Leaving out chunks that are out of view
// or behind solid ground, and replaying recorded draws, must not change a single pixel. Drawing each mesh
// sorted by facing, less the triangles that face away, may change which of two
// faces keeps a pixel they reach at exactly the same depth, and nothing else.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <glm/gtc/matrix_inverse.hpp>

#include "camera/frustum.h"
#include "chunk/update.h"
#include "chunk/visibility.h"
#include "generator/generator.h"
#include "gpu_test_util.h"
#include "mesh/mesh_fixtures.h"
#include "pass/chunk/chunk_pass.h"
#include "pass/chunk/gpu_buffers.h"
#include "pass_scene.h"
#include "player/player.h"
#include "targeting/targeting.h"

namespace vellmora::test {
namespace {

constexpr uint32_t WIDTH = 256, HEIGHT = 144;
constexpr uint64_t SEED = 1;

// A camera pose: eye, yaw, pitch; and whether chunks in view lie behind solid ground.
struct Pose {
    std::string name;
    glm::vec3 eye;
    float yaw, pitch;
    bool hides_chunks = false;
};

View view_of(const Pose& pose) {
    Camera camera(WIDTH, HEIGHT, 0.7853982f, 0.1f, 100.0f);
    camera.eye = pose.eye;
    camera.yaw = pose.yaw;
    camera.pitch = pose.pitch;
    return {camera, compute_globals(camera, WIDTH, HEIGHT), WIDTH, HEIGHT};
}

class WorldRenderTest : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        std::ostringstream messages;
        ASSERT_TRUE(atlas_.load(VM_SOURCE_DIR, messages).ok()) << messages.str();
        world_ = std::make_unique<VoxelWorld>(16, 4, 16);
        SplitMix64 seeds(SEED);
        ASSERT_TRUE(generate_terrain(*world_, atlas_, seeds).ok());
        plant_around_spawn();
        arena_ = std::make_unique<VertexArena>(device(), queue());
        meshes_ = std::make_unique<WorldMeshes>(*world_, atlas_);
        ASSERT_TRUE(update(*world_, *meshes_, *arena_, atlas_));
        // The same meshes in buffers of their own, as the mesher ordered them, and
        // everything backwards: the last triangle of the last mesh first.
        DeviceVertexBufferFactory own(device());
        for (size_t i = 0; i < meshes_->meshes.size(); ++i) {
            const ChunkMesh& mesh = meshes_->meshes[i];
            const ChunkPos p = {int32_t(mesh.position[0]) / CHUNK_SIZE,
                                int32_t(mesh.position[1]) / CHUNK_SIZE,
                                int32_t(mesh.position[2]) / CHUNK_SIZE};
            const std::vector<ChunkVertex>& list = *meshes_->chunk_vertices(*world_, p);
            std::vector<ChunkVertex> reversed;
            for (size_t t = list.size(); t >= 3; t -= 3)
                reversed.insert(reversed.end(), &list[t - 3], &list[t]);
            plain_.push_back(copy_of(mesh, own.create_vertex_buffer("Plain", fixtures::bytes_of(list))));
            reversed_.push_back(
                copy_of(mesh, own.create_vertex_buffer("Reversed", fixtures::bytes_of(reversed))));
        }
        std::reverse(reversed_.begin(), reversed_.end());
    }

    static ChunkMesh copy_of(const ChunkMesh& mesh, std::unique_ptr<VertexBuffer> buffer) {
        ChunkMesh copy;
        copy.vertex_buffer = std::move(buffer);
        copy.vertex_count = mesh.vertex_count;
        copy.position = mesh.position;
        copy.lo = mesh.lo;
        copy.hi = mesh.hi;
        copy.face_links = mesh.face_links;
        return copy;
    }

    ChunkPass make_pass(bool cull, bool skip_facing_away = false) {
        ChunkPass pass = ChunkPass::create(device(), queue(), COLOR_FORMAT, atlas_);
        pass.cull = cull;
        pass.skip_facing_away = skip_facing_away;
        return pass;
    }

    // One frame as the game draws it: Locals when the list changed, the globals, the pass.
    Pixels frame(ChunkPass& pass, const Pose& pose, bool meshes_changed) {
        return frame_of(meshes_->meshes, pass, pose, meshes_changed);
    }
    Pixels frame_of(const std::vector<ChunkMesh>& meshes, ChunkPass& pass, const Pose& pose,
                    bool meshes_changed) {
        if (meshes_changed) {
            pass.reserve_locals(device(), meshes.size());
            pass.write_locals(queue(), meshes);
        }
        const View view = view_of(pose);
        pass.write_globals(queue(), view.globals);
        // As the game says it each frame.
        const ViewStart start = view_start(view.globals.projected_view, view.globals.view);
        pass.view_starts_open = !opaque_in_box(*world_, meshes_->table(), start.lo, start.hi);
        const Targets t = create_targets(device(), WIDTH, HEIGHT);
        render_chunks(gpu(), pass, meshes, t);
        return read_color(gpu(), t);
    }

    // Player eye height above the spawn column.
    // Tall grass and flowers on the grass around the spawn (its own column kept
    // clear). Their slanted faces do not pack, so the meshes there are drawn in
    // both of their parts: packed, and as the mesher made them.
    void plant_around_spawn() {
        const BlockDef* grass = atlas_.find_block({"vellmora", "grass"});
        const BlockDef* tall_grass = atlas_.find_block({"vellmora", "tall_grass"});
        const BlockDef* flower = atlas_.find_block({"vellmora", "flower"});
        ASSERT_TRUE(grass && tall_grass && flower);
        for (int32_t z = 113; z < 144; z += 2)
            for (int32_t x = 113; x < 144; x += 2) {
                int32_t y = 4 * CHUNK_SIZE - 1;  // the world's top
                while (y > 0 && world_->get_block(x, y, z) == AIR) --y;
                if (world_->get_block(x, y, z) == grass->id)
                    world_->set_block(x, y + 1, z, (x + z) % 4 == 2 ? flower->id : tall_grass->id);
            }
    }

    glm::vec3 spawn_eye() {
        Player player;
        EXPECT_TRUE(player.spawn(*world_).ok());
        return player.position() + glm::vec3(0, EYE_HEIGHT, 0);
    }

    // A cell deep in a cave: air without sky light, with rock above and more
    // air ahead along +x or +z; looking along that run.
    std::optional<Pose> cave_pose() {
        for (int32_t y = 12; y < 40; ++y)
            for (int32_t z = 16; z < 240; ++z)
                for (int32_t x = 16; x < 240; ++x) {
                    if (world_->get_block(x, y, z) != AIR || world_->get_light(x, y, z) != 0) continue;
                    if (world_->get_block(x, y + 3, z) == AIR) continue;
                    for (int axis = 0; axis < 2; ++axis) {
                        bool open = true;
                        for (int32_t d = 1; d <= 6 && open; ++d)
                            open =
                                world_->get_block(x + (axis == 0 ? d : 0), y, z + (axis == 1 ? d : 0)) == AIR;
                        if (open)
                            return Pose{"inside a cave",
                                        {x + 0.5f, y + 0.5f, z + 0.5f},
                                        axis == 0 ? 0.0f : 1.5707964f,
                                        0.0f};
                    }
                }
        return std::nullopt;
    }

    // A pose that leaves the far corner of chunk mesh `target`'s box just
    // outside the top left corner of the view, by `margin` in normalised device
    // coordinates (negative: just inside).
    Pose corner_pose(size_t target, float margin) {
        const ChunkMesh& mesh = meshes_->meshes[target];
        // Looking along +z, where view axes are world axes: the box lies up and to
        // the left of the corner, and of all its points the one with the largest x,
        // the smallest y and the largest z comes nearest to the view.
        const glm::vec3 corner = {mesh.hi[0], mesh.lo[1], mesh.hi[2]};
        Pose pose{"a chunk just outside the top left corner", {0, 0, 0}, 1.5707964f, 0.0f};
        // Where that corner must sit relative to the eye, 40 blocks ahead.
        const glm::mat4 projection = projection_matrix(view_of(pose).camera);
        const float depth = 40.0f;
        const float w = (projection * glm::vec4(0, 0, depth, 1)).w;
        const glm::vec3 offset = {-(1 + margin) * w / projection[0][0], (1 + margin) * w / projection[1][1],
                                  depth};
        pose.eye = corner - offset;
        return pose;
    }

    Atlas atlas_;
    std::unique_ptr<VoxelWorld> world_;
    std::unique_ptr<VertexArena> arena_;  // declared before the meshes it holds
    std::unique_ptr<WorldMeshes> meshes_;
    std::vector<ChunkMesh> plain_, reversed_;  // buffers of their own (unsorted)
};

size_t differing_pixels(const Pixels& a, const Pixels& b) {
    size_t n = 0;
    for (size_t i = 0; i < a.bytes.size(); i += 4)
        if (a.bytes[i] != b.bytes[i] || a.bytes[i + 1] != b.bytes[i + 1] ||
            a.bytes[i + 2] != b.bytes[i + 2] || a.bytes[i + 3] != b.bytes[i + 3])
            ++n;
    return n;
}

// Pixels of `actual` equal to neither `first` nor `last`.
size_t pixels_in_neither(const Pixels& actual, const Pixels& first, const Pixels& last) {
    size_t n = 0;
    for (size_t i = 0; i < actual.bytes.size(); i += 4)
        n += std::memcmp(&actual.bytes[i], &first.bytes[i], 4) != 0 &&
             std::memcmp(&actual.bytes[i], &last.bytes[i], 4) != 0;
    return n;
}

size_t vertices_drawn(const ChunkPass& pass) {
    size_t n = 0;
    for (const ChunkPass::DrawItem& item : pass.last_draws()) n += item.count;
    return n;
}

size_t non_empty_meshes(const std::vector<ChunkMesh>& meshes) {
    size_t n = 0;
    for (const ChunkMesh& m : meshes) n += m.vertex_count > 0;
    return n;
}

TEST_F(WorldRenderTest, LeavingOutChunksOutOfViewChangesNoPixel) {
    const glm::vec3 spawn = spawn_eye();
    std::vector<Pose> poses = {
        {"at the spawn", spawn, 0.3f, -0.1f},
        {"at a world edge looking out", {254.0f, 70.0f, 128.0f}, 0.0f, -0.35f},
        {"straight up", spawn, 0.0f, PITCH_LIMIT},
        {"straight down from high up", {128.0f, 90.0f, 128.0f}, 0.7f, -PITCH_LIMIT},
    };
    const std::optional<Pose> cave = cave_pose();
    ASSERT_TRUE(cave.has_value()) << "no cave in the world of seed " << SEED;
    poses.push_back(*cave);
    // Looking down a little from over the spawn: the ground in view hides the caves under it.
    poses.push_back({"over the hills", spawn + glm::vec3(0, 4, 0), 2.2f, -0.4f, true});
    // Down the cave's floor: the rock around it hides the other caves.
    Pose cave_floor = *cave;
    cave_floor.name = "down a cave's floor";
    cave_floor.pitch = -0.5f;
    cave_floor.hides_chunks = true;
    poses.push_back(cave_floor);
    // The chunk for the corner case: one with something in it, in the world's middle.
    size_t target = 0;
    for (size_t i = 0; i < meshes_->meshes.size(); ++i) {
        const ChunkMesh& m = meshes_->meshes[i];
        if (m.vertex_count > 0 && m.position[0] == 128 && m.position[2] == 128 && m.position[1] == 16)
            target = i;
    }
    ASSERT_GT(meshes_->meshes[target].vertex_count, 0u);
    poses.push_back(corner_pose(target, 0.002f));
    Pose inside = corner_pose(target, -0.02f);
    inside.name = "a chunk just inside the top left corner";
    poses.push_back(inside);

    ChunkPass all = make_pass(false);
    ChunkPass culled = make_pass(true);
    ChunkPass frustum_only = make_pass(true);
    frustum_only.occlude = false;
    ChunkPass game = make_pass(true, true);
    bool first = true;
    for (const Pose& pose : poses) {
        SCOPED_TRACE(pose.name);
        // Every mesh whole, in list order; and everything in the opposite order, so
        // that of two faces tied in depth at a pixel the other one keeps it.
        const Pixels expected = frame_of(plain_, all, pose, true);
        EXPECT_EQ(all.drawn_meshes(), non_empty_meshes(plain_));
        const size_t all_vertices = vertices_drawn(all);
        const Pixels backwards = frame_of(reversed_, all, pose, true);
        // Ties are rare: the two orders agree but for a few pixels on edges.
        EXPECT_LE(differing_pixels(backwards, expected), WIDTH * HEIGHT / 1000);
        // Three frames each: drawn directly, then recorded into a bundle, then replayed.
        for (int repeat = 0; repeat < 3; ++repeat) {
            const Pixels actual = frame_of(plain_, culled, pose, first && repeat == 0);
            EXPECT_EQ(differing_pixels(actual, expected), 0u) << "culled, frame " << repeat;
        }
        for (int repeat = 0; repeat < 3; ++repeat) {
            const Pixels actual = frame(game, pose, first && repeat == 0);
            EXPECT_EQ(pixels_in_neither(actual, expected, backwards), 0u)
                << "as the game draws, frame " << repeat;
        }
        if (&pose == &poses.front()) {
            // Plants grow in view here: the game drew packed and full vertices both.
            size_t packed = 0, full = 0;
            for (const ChunkPass::DrawItem& item : game.last_draws())
                (item.packed ? packed : full) += item.count;
            EXPECT_GT(packed, 0u);
            EXPECT_GT(full, 0u);
        }
        const Pixels in_frustum = frame_of(plain_, frustum_only, pose, first);
        EXPECT_EQ(differing_pixels(in_frustum, expected), 0u) << "out of view only";
        // Culling did leave chunks out, and the facing groups triangles, so the
        // comparisons mean something.
        EXPECT_LT(culled.drawn_meshes(), all.drawn_meshes());
        if (pose.hides_chunks) {
            EXPECT_LT(culled.drawn_meshes(), frustum_only.drawn_meshes()) << "nothing hidden left out";
        }
        EXPECT_EQ(game.drawn_meshes(), culled.drawn_meshes());
        if (vertices_drawn(culled) > 0) {
            EXPECT_LT(vertices_drawn(game), vertices_drawn(culled));
        }
        EXPECT_LT(vertices_drawn(culled), all_vertices);
        first = false;
    }

    // The target chunk itself: out of view just beyond the corner, in just inside
    // it (where solid ground may still hide it).
    for (const auto& [pose, drawn] :
         {std::pair{corner_pose(target, 0.002f), false}, std::pair{inside, true}}) {
        frame_of(plain_, frustum_only, pose, false);
        bool found = false;
        for (const ChunkPass::DrawItem& item : frustum_only.last_draws()) found |= item.slot == target;
        EXPECT_EQ(found, drawn) << pose.name;
    }
}

// After an edit in a chunk at the edge of the view, a pass that had recorded the
// old draws shows exactly what a new pass shows: the recorded draws follow the
// mesh list.
TEST_F(WorldRenderTest, AnEditAtTheEdgeOfTheViewShowsInTheNextFrame) {
    const Pose pose = {"over the spawn", spawn_eye() + glm::vec3(0, 6, 0), 0.4f, -0.5f};
    // The block under the view's left edge, halfway down.
    const View view = view_of(pose);
    const glm::mat4 inverse = glm::inverse(glm::make_mat4(view.globals.projected_view));
    const glm::vec4 far_point = inverse * glm::vec4(-0.97f, 0.0f, 0.3f, 1.0f);
    const glm::vec3 direction = glm::normalize(glm::vec3(far_point) / far_point.w - pose.eye);
    const std::optional<RayHit> hit = raycast(*world_, pose.eye, direction, 90.0f);
    ASSERT_TRUE(hit.has_value());

    ChunkPass cached = make_pass(true, true);
    Pixels before = frame(cached, pose, true);
    for (int repeat = 0; repeat < 2; ++repeat) before = frame(cached, pose, false);  // now replaying a bundle

    // A tower of stone on the hit block: new faces in that chunk and the one above.
    for (int32_t dy = 1; dy <= 3; ++dy) world_->set_block(hit->cell.x, hit->cell.y + dy, hit->cell.z, 2);
    ASSERT_TRUE(update(*world_, *meshes_, *arena_, atlas_));
    const Pixels after = frame(cached, pose, true);
    ChunkPass fresh = make_pass(true, true);
    const Pixels expected = frame(fresh, pose, true);
    EXPECT_EQ(differing_pixels(after, expected), 0u);
    EXPECT_GT(differing_pixels(after, before), 0u) << "the edit does not show";
    const Pixels again = frame(cached, pose, false);
    EXPECT_EQ(differing_pixels(again, expected), 0u) << "the frame after";
}

}  // namespace
}  // namespace vellmora::test
