/*
 * Chunk meshes are drawn on a real device into offscreen targets, and the pixels read back are
 * compared with colours worked out on the CPU. A typical test builds a pass from a few
 * flat-coloured layers, uploads meshes, renders them from a chosen view, then samples the pixel
 * onto which the view projects a known world point. The expected value comes from lit_and_fogged
 * with that point's light and eye distance, or is the sky colour where nothing may be drawn.
 * Further tests check the bookkeeping around drawing: the growth of the Locals pool, the vertex
 * arena's pages and free ranges, the texture layer limit and the fatal messages for too few Locals
 * buffers.
 */
#include "pass/chunk/chunk_pass.h"

#include <cstdio>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "atlas/content_dir.h"
#include "gpu_test_util.h"
#include "pass/chunk/gpu_buffers.h"
#include "pass_scene.h"

namespace vellmora::test {
namespace {

// Side of the square targets in pixels. With an even side the exact centre lies on a pixel corner,
// so pixel (64, 64) is half a pixel off the view axis, which is close enough to use plain depth as
// its distance.
constexpr uint32_t SIZE = 128;

class ChunkPassTest : public GpuTest {
protected:
    // The index of a colour in the span is the layer number that vertices use to select it, so
    // tests must keep the order of the two in step. An empty span is allowed.
    ChunkPass make_pass(std::span<const Rgba> layers) {
        return ChunkPass::create(device(), queue(), COLOR_FORMAT, atlas_of_colours(layers));
    }

    // Draws the meshes from the view and reads the colour back.
    Pixels render(ChunkPass& pass, std::span<const ChunkMesh> meshes, const View& view, const Targets& t) {
        // The pass is taken by mutable reference because drawing can grow its locals_pool to fit
        // the mesh list.
        draw_chunks(gpu(), pass, meshes, view, t);
        return read_color(gpu(), t);
    }

    // Fills colour and depth with values the chunk pass must overwrite.
    void scribble(const Targets& t) {
        wgpu::CommandEncoder encoder = device().CreateCommandEncoder();
        // The pass is ended at once with no draws, as its clears alone do the writing. Red and
        // 0.25 differ from the sky colour and from depth 1.0, so a chunk pass that loaded the old
        // contents instead of clearing them would be caught.
        begin_clear_pass(encoder, t.color_view, {1.0, 0.0, 0.0, 1.0}, &t.depth_view, 0.25f).End();
        submit_and_wait(gpu(), encoder.Finish());
    }
};

// Mismatches are counted and reported once, so a wholly wrong image gives one failure instead of
// one for each pixel.
void expect_all(const Pixels& p, const Rgba& expected, const char* what) {
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x)
            if (!near(p.rgba(x, y), expected, 1)) ++wrong;
    EXPECT_EQ(wrong, 0u) << what << ": pixels differing from " << bytes_text(expected);
}

TEST_F(ChunkPassTest, WithoutMeshesClearsColourToSkyAndDepthToOne) {
    struct Case {
        const char* name;
        std::vector<Rgba> layers;  // an empty Atlas still gets a texture array
    };
    const Case cases[] = {{"two textures", {{10, 20, 30, 255}, {40, 50, 60, 255}}}, {"no textures", {}}};
    for (const Case& c : cases) {
        ChunkPass pass = make_pass(c.layers);
        // Width and height differ, so the row and column loops must each use their own bound.
        const Targets t = create_targets(device(), 32, 24);
        // This has to come before the render: fresh targets could already hold values that hide a
        // missing clear.
        scribble(t);
        const Pixels color = render(pass, {}, view_from({0, 0, 0}, {0, 0, 1}, 32, 24), t);
        expect_all(color, SKY_BYTES, c.name);

        // Depth is compared exactly, because a clear to 1.0 involves no rounding, while the colour
        // check allows a difference of 1.
        const Pixels depth = read_depth(gpu(), t);
        uint32_t not_cleared = 0;
        for (uint32_t y = 0; y < depth.height; ++y)
            for (uint32_t x = 0; x < depth.width; ++x)
                if (depth.value(x, y) != 1.0f) ++not_cleared;
        EXPECT_EQ(not_cleared, 0u) << c.name << ": depth texels not cleared to 1.0";
    }
}

TEST_F(ChunkPassTest, FacesAreShadedByTheirVertexLight) {
    const Rgba texel = {200, 150, 100, 255};
    ChunkPass pass = make_pass(std::vector<Rgba>{texel});
    // Light per Direction (Up, Down, North, East, South, West): a lit cube with
    // the face factors, and a cube in the shade at half of that.
    const std::array<float, 6> lit = {1.0f, 0.55f, 0.7f, 0.85f, 0.7f, 0.85f};
    const std::array<float, 6> shaded = {0.5f, 0.275f, 0.35f, 0.425f, 0.35f, 0.425f};
    std::vector<ChunkVertex> vertices = box_vertices({0, 0, 0}, {1, 1, 1}, 0, lit);
    // The gap from x = -1 to x = 0 keeps the east side of this cube in sight. The line from its
    // centre (-1, 0.5, 0.5) to the eye passes z = 0 at x of about -0.42, so it is already in front
    // of the lit cube when it reaches x = 0.
    const std::vector<ChunkVertex> in_shade = box_vertices({-2, 0, 0}, {-1, 1, 1}, 0, shaded);
    // Both cubes go into one mesh with one position, so the difference in brightness can only come
    // from the light stored in the vertices.
    vertices.insert(vertices.end(), in_shade.begin(), in_shade.end());
    std::vector<ChunkMesh> meshes;
    meshes.push_back(upload_mesh(device(), vertices, {0, 0, 0}));

    // The eye is on the +x, +y and -z side of both cubes, so it sees their east, top and south
    // faces. These are the three sampled below; the other three are turned away.
    const View view = view_from({2.5f, 2.5f, -2.5f}, {-0.5f, 0.5f, 0.5f}, SIZE, SIZE);
    const Targets t = create_targets(device(), SIZE, SIZE);
    const Pixels p = render(pass, meshes, view, t);

    struct Case {
        const char* face;
        glm::vec3 centre;
        float light;
    };
    const Case cases[] = {
        {"lit top", {0.5f, 1.0f, 0.5f}, 1.0f},
        {"lit east side", {1.0f, 0.5f, 0.5f}, 0.85f},
        {"lit south side", {0.5f, 0.5f, 0.0f}, 0.7f},
        {"shaded top", {-1.5f, 1.0f, 0.5f}, 0.5f},
        {"shaded east side", {-1.0f, 0.5f, 0.5f}, 0.425f},
        {"shaded south side", {-1.5f, 0.5f, 0.0f}, 0.35f},
    };
    for (const Case& c : cases) {
        // Fog depends on distance, so each face needs its own value even where two faces have the
        // same light.
        const Rgba expected = lit_and_fogged(texel, c.light, view.distance_to(c.centre));
        const Rgba actual = pixel(p, view.pixel_of(c.centre));
        EXPECT_TRUE(near(actual, expected, 2))
            << c.face << ": got " << bytes_text(actual) << ", expected " << bytes_text(expected);
    }
}

TEST_F(ChunkPassTest, BackFacesAreCulled) {
    const Rgba texel = {90, 180, 60, 255};
    ChunkPass pass = make_pass(std::vector<Rgba>{texel});
    // A lone top face: its front looks up.
    std::vector<ChunkVertex> vertices;
    // Both corners have y = 0, so the face is a flat unit square in the xz plane.
    append_face(vertices, Direction::Up, {0, 0, 0}, {1, 0, 1}, 0, 1.0f);
    std::vector<ChunkMesh> meshes;
    meshes.push_back(upload_mesh(device(), vertices, {0, 0, 0}));

    struct Case {
        const char* name;
        glm::vec3 eye;
        bool drawn;
    };
    // The two eyes mirror each other in the plane of the face and look at the same point. Distance
    // and angle are equal, which leaves the side seen as the only difference.
    const Case cases[] = {
        {"seen from above", {0.5f, 2.0f, -1.0f}, true},
        {"seen from below", {0.5f, -2.0f, -1.0f}, false},
    };
    const glm::vec3 centre = {0.5f, 0.0f, 0.5f};
    for (const Case& c : cases) {
        const View view = view_from(c.eye, centre, SIZE, SIZE);
        const Targets t = create_targets(device(), SIZE, SIZE);
        const Pixels p = render(pass, meshes, view, t);
        // Nothing else is in the scene, so a culled face leaves the cleared sky colour at the
        // sampled pixel.
        const Rgba expected = c.drawn ? lit_and_fogged(texel, 1.0f, view.distance_to(centre)) : SKY_BYTES;
        const Rgba actual = pixel(p, view.pixel_of(centre));
        EXPECT_TRUE(near(actual, expected, 2))
            << c.name << ": got " << bytes_text(actual) << ", expected " << bytes_text(expected);
    }
}

TEST_F(ChunkPassTest, DistantFacesFadeIntoTheSky) {
    const Rgba texel = {30, 90, 20, 255};
    ChunkPass pass = make_pass(std::vector<Rgba>{texel});
    const View view = view_from({0, 0, 0}, {0, 0, 1}, SIZE, SIZE);
    const glm::ivec2 middle = {SIZE / 2, SIZE / 2};

    for (float distance : {4.0f, 30.0f, 60.0f, 90.0f}) {
        // A wall facing the eye, filling the view, moved out by its Locals.
        std::vector<ChunkVertex> wall;
        // The half side grows with the distance, so the wall spans 45 degrees to each side of the
        // axis at every step. The vertices stay at z = 0 and the mesh position supplies the depth,
        // so fog measured from untransformed vertices would give the wrong colour.
        append_face(wall, Direction::South, {-distance, -distance, 0}, {distance, distance, 0}, 0, 1.0f);
        std::vector<ChunkMesh> meshes;
        meshes.push_back(upload_mesh(device(), wall, {0, 0, distance}));
        const Targets t = create_targets(device(), SIZE, SIZE);
        const Pixels p = render(pass, meshes, view, t);

        // The middle pixel looks along the z axis, so the wall's depth serves as its distance from
        // the eye.
        const Rgba expected = lit_and_fogged(texel, 1.0f, distance);
        const Rgba actual = pixel(p, middle);
        EXPECT_TRUE(near(actual, expected, 2)) << "wall at " << distance << ": got " << bytes_text(actual)
                                               << ", expected " << bytes_text(expected);
    }
}

TEST_F(ChunkPassTest, OnlyFullyOpaqueTexelsAreDrawn) {
    const Rgba behind = {10, 200, 30, 255};
    const Rgba near_rgb = {250, 20, 20, 0};
    const glm::vec3 eye = {0, 0, 0};
    const View view = view_from(eye, {0, 0, 1}, SIZE, SIZE);
    const glm::ivec2 middle = {SIZE / 2, SIZE / 2};

    struct Case {
        uint8_t alpha;
        bool near_drawn;
    };
    // 254 and 255 are the two sides of the limit: a texel one step short of opaque must already
    // vanish. 128 would expose a pass that blends, since the result would be a mix of both
    // colours.
    const Case cases[] = {{0, false}, {128, false}, {254, false}, {255, true}};
    for (const Case& c : cases) {
        Rgba front = near_rgb;
        front[3] = c.alpha;
        ChunkPass pass = make_pass(std::vector<Rgba>{behind, front});
        // A small square at distance 2 in front of a wall at distance 5.
        std::vector<ChunkVertex> vertices;
        // The wall is the first face in the vertex list, so its colour is already there when the
        // square is drawn over it. A dropped texel of the square must leave that colour as it was.
        append_face(vertices, Direction::South, {-6, -6, 5}, {6, 6, 5}, 0, 1.0f);
        // Layer 1 is the front colour with the alpha under test, and layer 0 above is the opaque
        // wall.
        append_face(vertices, Direction::South, {-1, -1, 2}, {1, 1, 2}, 1, 1.0f);
        std::vector<ChunkMesh> meshes;
        meshes.push_back(upload_mesh(device(), vertices, {0, 0, 0}));
        const Targets t = create_targets(device(), SIZE, SIZE);
        const Pixels p = render(pass, meshes, view, t);

        Rgba opaque_front = front;
        opaque_front[3] = 255;
        const Rgba expected =
            c.near_drawn ? lit_and_fogged(opaque_front, 1.0f, 2.0f) : lit_and_fogged(behind, 1.0f, 5.0f);
        const Rgba actual = pixel(p, middle);
        EXPECT_TRUE(near(actual, expected, 2)) << "alpha " << int(c.alpha) << ": got " << bytes_text(actual)
                                               << ", expected " << bytes_text(expected);
    }
}

TEST_F(ChunkPassTest, TheNearestFaceWinsWhateverTheDrawOrder) {
    const Rgba near_texel = {220, 60, 60, 255};
    const Rgba far_texel = {60, 60, 220, 255};
    ChunkPass pass = make_pass(std::vector<Rgba>{near_texel, far_texel});
    const View view = view_from({0, 0, 0}, {0, 0, 1}, SIZE, SIZE);
    std::vector<ChunkVertex> near_wall, far_wall;
    // Both walls cover the middle pixel, the near one at depth 3 and the far one at depth 6, and
    // their positions are already in world space because the meshes are placed at zero.
    append_face(near_wall, Direction::South, {-1, -1, 3}, {1, 1, 3}, 0, 1.0f);
    append_face(far_wall, Direction::South, {-4, -4, 6}, {4, 4, 6}, 1, 1.0f);

    // Drawing the near wall first is the order that needs the depth test, as the far wall would
    // otherwise paint over it. Drawing it last would look right even without one, so both orders
    // are checked against the same colour.
    for (bool near_first : {true, false}) {
        // Each wall is its own mesh, so the order is the order of the mesh list.
        std::vector<ChunkMesh> meshes;
        meshes.push_back(upload_mesh(device(), near_first ? near_wall : far_wall, {}));
        meshes.push_back(upload_mesh(device(), near_first ? far_wall : near_wall, {}));
        const Targets t = create_targets(device(), SIZE, SIZE);
        const Pixels p = render(pass, meshes, view, t);
        const Rgba expected = lit_and_fogged(near_texel, 1.0f, 3.0f);
        const Rgba actual = pixel(p, {SIZE / 2, SIZE / 2});
        EXPECT_TRUE(near(actual, expected, 2))
            << (near_first ? "near wall first" : "far wall first") << ": got " << bytes_text(actual)
            << ", expected " << bytes_text(expected);
    }
}

TEST_F(ChunkPassTest, TextureRowZeroIsAtTheTopOfASideFace) {
    // One layer in four quadrants: rows 0-7 are the texture's top half.
    const Rgba top_left = {250, 0, 0, 255}, top_right = {0, 250, 0, 255};
    const Rgba bottom_left = {0, 0, 250, 255}, bottom_right = {250, 250, 0, 255};
    // Two black layers are allocated and only layer 1 is painted. Layer 0 stays black, so sampling
    // the wrong layer cannot match any quadrant.
    Atlas atlas = atlas_of_colours(std::vector<Rgba>{{0, 0, 0, 255}, {0, 0, 0, 255}});
    for (uint32_t y = 0; y < TEXTURE_SIZE; ++y)
        for (uint32_t x = 0; x < TEXTURE_SIZE; ++x) {
            // The 8 here and the 16 in the offset below assume a texture side of 16 texels and
            // must change along with TEXTURE_SIZE. The offset skips layer 0, then counts four
            // bytes per texel in row order: x = 8, y = 0 lands 32 bytes into layer 1, and x = 0, y
            // = 8 lands 512 bytes in.
            const Rgba& c = y < 8 ? (x < 8 ? top_left : top_right) : (x < 8 ? bottom_left : bottom_right);
            std::copy(c.begin(), c.end(),
                      atlas.texture_data.begin() + TEXTURE_LAYER_BYTES + (y * 16 + x) * 4);
        }
    // The pass is created directly because make_pass can only build layers of a single colour.
    ChunkPass pass = ChunkPass::create(device(), queue(), COLOR_FORMAT, atlas);

    // A south face (front towards -z) seen straight on: u runs along +x, v downwards.
    std::vector<ChunkVertex> vertices;
    append_face(vertices, Direction::South, {-1, -1, 3}, {1, 1, 3}, 1, 1.0f);
    std::vector<ChunkMesh> meshes;
    meshes.push_back(upload_mesh(device(), vertices, {0, 0, 0}));
    const View view = view_from({0, 0, 0}, {0, 0, 1}, SIZE, SIZE);
    const Targets t = create_targets(device(), SIZE, SIZE);
    const Pixels p = render(pass, meshes, view, t);

    struct Case {
        const char* quadrant;
        glm::vec3 at;
        Rgba texel;
    };
    // Each point is the middle of a quadrant, well away from the colour borders. For the top left
    // one, x = -0.5 on a face from -1 to 1 gives u = 0.25, and y = 0.5 gives v = 0.25, which is
    // texel column 4, row 4.
    const Case cases[] = {
        {"top left", {-0.5f, 0.5f, 3}, top_left},
        {"top right", {0.5f, 0.5f, 3}, top_right},
        {"bottom left", {-0.5f, -0.5f, 3}, bottom_left},
        {"bottom right", {0.5f, -0.5f, 3}, bottom_right},
    };
    for (const Case& c : cases) {
        const Rgba expected = lit_and_fogged(c.texel, 1.0f, view.distance_to(c.at));
        const Rgba actual = pixel(p, view.pixel_of(c.at));
        EXPECT_TRUE(near(actual, expected, 2))
            << c.quadrant << ": got " << bytes_text(actual) << ", expected " << bytes_text(expected);
    }
}

TEST_F(ChunkPassTest, GrowingTheMeshListDrawsEveryMeshAtItsOwnPosition) {
    const std::vector<Rgba> layers = {
        {200, 40, 40, 255}, {40, 200, 40, 255}, {40, 40, 200, 255}, {200, 200, 40, 255}, {40, 200, 200, 255}};
    ChunkPass pass = make_pass(layers);
    const View view = view_from({0, 0, 0}, {0, 0, 1}, SIZE, SIZE);

    // Mesh 0 is empty (an all-air chunk); mesh k >= 1 is a unit cube of layer
    // k - 1, at the origin of its vertices and moved into place by its Locals.
    const float xs[] = {-5, -3, -1, 1, 3};
    // The count includes the empty mesh, so build(6) gives five cubes. Six is also the largest
    // count allowed, since xs and layers have five entries each.
    auto build = [&](size_t count) {
        std::vector<ChunkMesh> meshes;
        // The empty mesh still takes up an index in the list, so a pass that skipped it when
        // pairing meshes with Locals would move every later cube to a wrong place.
        meshes.push_back(upload_mesh(device(), std::vector<ChunkVertex>{}, {7, 7, 7}));
        for (size_t k = 1; k < count; ++k)
            meshes.push_back(upload_mesh(device(), box_vertices({0, 0, 0}, {1, 1, 1}, int32_t(k - 1)),
                                         {xs[k - 1], -0.5f, 10}));
        return meshes;
    };
    auto check = [&](const Pixels& p, size_t count, const char* stage) {
        // The check starts at 1 because mesh 0 has no pixels to sample. For mesh 1 the sampled
        // point is (-4.5, 0, 10), the middle of the face nearest the eye.
        for (size_t k = 1; k < count; ++k) {
            const glm::vec3 south_centre = {xs[k - 1] + 0.5f, 0.0f, 10.0f};
            const Rgba expected = lit_and_fogged(layers[k - 1], 1.0f, view.distance_to(south_centre));
            const Rgba actual = pixel(p, view.pixel_of(south_centre));
            EXPECT_TRUE(near(actual, expected, 2))
                << stage << ", mesh " << k << ": got " << bytes_text(actual) << ", expected "
                << bytes_text(expected);
        }
    };

    const std::vector<ChunkMesh> two = build(2);
    check(render(pass, two, view, create_targets(device(), SIZE, SIZE)), two.size(), "two meshes");
    // One of the two meshes is empty, so a size of 2 shows that an empty mesh gets its own Locals
    // entry too.
    EXPECT_EQ(pass.locals_pool.size(), 2u);

    // The same pass is used again, so the pool has to grow from 2 to 6 entries between two
    // renders.
    const std::vector<ChunkMesh> six = build(6);
    check(render(pass, six, view, create_targets(device(), SIZE, SIZE)), six.size(), "six meshes");
    EXPECT_EQ(pass.locals_pool.size(), 6u);

    // Back to fewer meshes: the pool keeps its buffers and the bind groups stay valid.
    check(render(pass, two, view, create_targets(device(), SIZE, SIZE)), two.size(), "two again");
    EXPECT_EQ(pass.locals_pool.size(), 6u);
}

TEST_F(ChunkPassTest, AnEmptyMeshTakesNoBuffer) {
    DeviceVertexBufferFactory own(device());
    VertexArena arena(device(), queue());
    // Both factories are driven through their common interface, so they are held to the same rule
    // for empty input.
    for (VertexBufferFactory* factory : std::initializer_list<VertexBufferFactory*>{&own, &arena}) {
        const auto buffer = factory->create_vertex_buffer("Empty", {});
        // The cast is unchecked and relies on both factories returning a GpuVertexRange. Another
        // factory added to this list has to do the same.
        const auto& range = static_cast<const GpuVertexRange&>(*buffer);
        for (const VertexSpan* part : {&range.packed, &range.full}) {
            EXPECT_FALSE(part->buffer);
            EXPECT_EQ(part->count, 0u);
        }
    }
    // An empty request must not open a page either, so the arena still has none after its turn.
    EXPECT_EQ(arena.page_count(), 0u);
}

// The arena packs a batch into one page, reuses what meshes give back, and opens
// a new page only for what no free range can hold. Its meshes draw exactly like
// meshes with buffers of their own.
TEST_F(ChunkPassTest, ArenaMeshesDrawLikeMeshesOfTheirOwn) {
    const std::vector<Rgba> layers = {{200, 40, 40, 255}, {40, 200, 40, 255}, {40, 40, 200, 255}};
    ChunkPass pass = make_pass(layers);
    const View view = view_from({0, 0, 0}, {0, 0, 1}, SIZE, SIZE);
    const float xs[] = {-4, -1.5f, 1, 3.5f};
    auto cube = [&](size_t k, float size) {
        // There are four cubes but three layers, so cube 3 uses layer 0 again.
        return box_vertices({0, 0, 0}, {size, size, size}, int32_t(k % 3));
    };
    auto bytes_of = [](const std::vector<ChunkVertex>& v) {
        // The result is a view into the vector, which must outlive it and must not be resized
        // while the view is in use.
        return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(v.data()),
                                        v.size() * sizeof(ChunkVertex));
    };
    // The mesh takes ownership of the buffer, so replacing or destroying the mesh also releases
    // its vertex range.
    auto mesh_of = [&](std::unique_ptr<VertexBuffer> buffer, size_t vertices, size_t k) {
        ChunkMesh mesh;
        mesh.vertex_buffer = std::move(buffer);
        mesh.vertex_count = uint32_t(vertices);
        mesh.position = {xs[k], -0.5f, 10, 0};
        return mesh;
    };

    // The arena is declared before the meshes and buffers that use it, so it is destroyed after
    // them.
    VertexArena arena(device(), queue());
    DeviceVertexBufferFactory own(device());
    std::vector<std::vector<ChunkVertex>> lists;
    for (size_t k = 0; k < 4; ++k) lists.push_back(cube(k, 1.0f));
    // These spans point into lists, so the vertex lists must stay unchanged until both the arena
    // and the separate buffers have been filled. After lists[1] is replaced further down, spans[1]
    // is stale and is not used again.
    std::vector<std::span<const uint8_t>> spans;
    for (const auto& l : lists) spans.push_back(bytes_of(l));
    std::vector<std::unique_ptr<VertexBuffer>> batch = arena.create_vertex_buffers("Test", spans);
    // This stops the test on a wrong count, as the loop below indexes the batch up to 3.
    ASSERT_EQ(batch.size(), 4u);
    EXPECT_EQ(arena.page_count(), 1u);
    const uint32_t free_after_batch = arena.free_vertices();

    std::vector<ChunkMesh> in_arena, apart;
    for (size_t k = 0; k < 4; ++k) {
        in_arena.push_back(mesh_of(std::move(batch[k]), lists[k].size(), k));
        apart.push_back(mesh_of(own.create_vertex_buffer("Test", spans[k]), lists[k].size(), k));
    }
    // Mesh 1 is re-meshed smaller: its old range goes back and the new list fits there.
    lists[1] = cube(1, 0.5f);
    // The old buffer has to be destroyed before the new one is requested. In a single assignment
    // the new range would be allocated while the old one was still held, and so could not start at
    // vertex 36.
    in_arena[1] = mesh_of(nullptr, 0, 1);
    in_arena[1] = mesh_of(arena.create_vertex_buffer("Test", bytes_of(lists[1])), lists[1].size(), 1);
    apart[1] = mesh_of(own.create_vertex_buffer("Test", bytes_of(lists[1])), lists[1].size(), 1);
    // A cube has 6 faces of 2 triangles, which is 36 vertices. Mesh 0 holds vertices 0 to 35, so
    // the range given back by mesh 1 starts at 36.
    EXPECT_EQ(static_cast<const GpuVertexRange&>(*in_arena[1].vertex_buffer).packed.first, 36u);
    EXPECT_EQ(arena.page_count(), 1u);
    // Halving the side of the cube does not change its vertex count, so 36 vertices were returned
    // and 36 taken.
    EXPECT_EQ(arena.free_vertices(), free_after_batch);

    const Pixels from_arena = render(pass, in_arena, view, create_targets(device(), SIZE, SIZE));
    const Pixels from_own = render(pass, apart, view, create_targets(device(), SIZE, SIZE));
    // No tolerance is needed: both renders use the same device, view and vertices, and differ only
    // in where the vertices are stored.
    EXPECT_EQ(from_arena.bytes, from_own.bytes);
    for (size_t k = 0; k < 4; ++k) {
        // The smaller cube keeps its corner position, so its centre moves: for mesh 1 it is
        // (-1.25, -0.25, 10).
        const float size = k == 1 ? 0.5f : 1.0f;
        const glm::vec3 south_centre = {xs[k] + size / 2, -0.5f + size / 2, 10.0f};
        EXPECT_TRUE(near(pixel(from_arena, view.pixel_of(south_centre)),
                         lit_and_fogged(layers[k % 3], 1.0f, view.distance_to(south_centre)), 2))
            << "mesh " << k;
    }

    // More than the free space holds: a page of its own. Dropping meshes gives their ranges back.
    std::vector<ChunkVertex> big((size_t(free_after_batch) / 3 + 2) * 3,
                                 ChunkVertex{{0, 0, 0}, {0, 0}, 0, 1.0f});
    // The size is a multiple of 3 and exceeds the free space by 4 to 6 vertices. With 100 free it
    // is (33 + 2) * 3 = 105. The buffer stays alive to the end of the test, so its own range does
    // not enter the count after the drop.
    const auto extra = arena.create_vertex_buffer("Test", bytes_of(big));
    EXPECT_EQ(arena.page_count(), 2u);
    // This is read after the second page was opened, so the space that page added is already
    // included.
    const uint32_t free_before_drop = arena.free_vertices();
    in_arena.clear();
    // The three original cubes return 36 vertices each, and the re-meshed one another 36, which
    // makes 144.
    EXPECT_EQ(arena.free_vertices(), free_before_drop + 36 * 3 + 36);
}

// Content with more block textures than WebGPU's default of 256 array layers
// loads, passes the start-up check and draws every layer, the last included.
TEST_F(ChunkPassTest, ContentWithThreeHundredTexturesStartsAndDrawsEveryLayer) {
    constexpr int COUNT = 300;
    const auto colour_of = [](int i) {
        // The channels change at different rates so that nearby or wrapped layers can be told
        // apart. Index 255 gives (95, 127, 0) and 256 gives (96, 128, 255), while 0 gives (40, 0,
        // 255), so a layer number cut to eight bits would show the wrong colour.
        return Rgba{static_cast<uint8_t>(40 + i % 200), static_cast<uint8_t>(i / 2),
                    static_cast<uint8_t>(255 - i % 256), 255};
    };
    const auto name_of = [](int i) {
        char name[8];
        std::snprintf(name, sizeof name, "b%03d", i);
        return std::string(name);
    };
    testing::ContentDir dir;
    // Each block gets its own definition, model and texture under one shared name, so the content
    // has exactly COUNT different textures.
    for (int i = 0; i < COUNT; ++i) {
        const std::string name = name_of(i);
        dir.definition(name + ".json", "{}");
        dir.model("block/" + name, testing::cube_model("block/" + name));
        dir.texture("block/" + name, testing::solid_png(colour_of(i)));
    }
    Atlas atlas;
    std::ostringstream messages;
    const Status loaded = atlas.load(dir.root(), messages);
    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    // Loading can succeed and still write messages, so an empty stream is required as well.
    ASSERT_EQ(messages.str(), "");
    ASSERT_EQ(atlas.texture_count, static_cast<uint32_t>(COUNT));
    // The limit comes from the device under test, which has to offer at least 300 layers for the
    // rest to run.
    const Status fits = check_texture_layers(atlas, max_texture_array_layers(device()));
    ASSERT_TRUE(fits.ok()) << fits.error().message;

    ChunkPass pass = ChunkPass::create(device(), queue(), COLOR_FORMAT, atlas);
    // These are the first and last blocks, one in between, and the pair on either side of the 256
    // boundary.
    const int shown[] = {0, 150, 255, 256, COUNT - 1};
    const float xs[] = {-5, -3, -1, 1, 3};
    std::vector<ChunkMesh> meshes;
    for (size_t k = 0; k < std::size(shown); ++k) {
        // Blocks are looked up by name and the layer is taken from the result, so the test does
        // not depend on the order in which the loader numbers textures.
        const BlockDef* def = atlas.find_block({"vellmora", name_of(shown[k])});
        ASSERT_NE(def, nullptr);
        // One face is enough, because the cube model was built from a single texture name.
        const auto layer = static_cast<int32_t>(def->elements[0].faces[0]->texture_layer);
        meshes.push_back(
            upload_mesh(device(), box_vertices({0, 0, 0}, {1, 1, 1}, layer), {xs[k], -0.5f, 10}));
    }
    const View view = view_from({0, 0, 0}, {0, 0, 1}, SIZE, SIZE);
    const Pixels p = render(pass, meshes, view, create_targets(device(), SIZE, SIZE));
    for (size_t k = 0; k < std::size(shown); ++k) {
        const glm::vec3 south_centre = {xs[k] + 0.5f, 0.0f, 10.0f};
        const Rgba expected = lit_and_fogged(colour_of(shown[k]), 1.0f, view.distance_to(south_centre));
        const Rgba actual = pixel(p, view.pixel_of(south_centre));
        EXPECT_TRUE(near(actual, expected, 2)) << "block " << shown[k] << ": got " << bytes_text(actual)
                                               << ", expected " << bytes_text(expected);
    }
}

// One texture more than the device holds stops start-up with both numbers named.
TEST_F(ChunkPassTest, MoreTexturesThanTheDeviceHoldsIsAnErrorNamingBothCounts) {
    const uint32_t max_layers = max_texture_array_layers(device());
    ASSERT_GT(max_layers, 0u);
    Atlas atlas;
    // Only the count is set, as no texture data is needed for this check.
    atlas.texture_count = max_layers + 1;
    const Status fits = check_texture_layers(atlas, max_layers);
    ASSERT_FALSE(fits.ok());
    EXPECT_EQ(fits.error().message, "The content has " + std::to_string(max_layers + 1) +
                                        " block textures, but this GPU holds at most " +
                                        std::to_string(max_layers) + " layers in a texture array");
    // The limit itself is allowed: a device that holds 2048 layers accepts 2048 textures and
    // rejects 2049.
    atlas.texture_count = max_layers;
    EXPECT_TRUE(check_texture_layers(atlas, max_layers).ok());
}

using ChunkPassDeathTest = ChunkPassTest;

// The alias gives this suite a name ending in DeathTest, which makes GoogleTest run it ahead of
// the ordinary suites.
TEST_F(ChunkPassDeathTest, MoreMeshesThanLocalsBuffersIsFatal) {
    // In this style the child process starts the test binary afresh and runs this test up to the
    // death statement, instead of continuing from a fork of a process that may already have driver
    // threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ChunkPass pass = make_pass(std::vector<Rgba>{{1, 2, 3, 255}});
    std::vector<ChunkMesh> meshes;
    for (int i = 0; i < 3; ++i)
        meshes.push_back(upload_mesh(device(), box_vertices({0, 0, 0}, {1, 1, 1}, 0), {}));
    // Room is made for two meshes while the list has three, so indices 0 and 1 have a buffer and
    // index 2 is the first without one.
    pass.reserve_locals(device(), 2);
    const Targets t = create_targets(device(), 8, 8);
    EXPECT_DEATH(pass.write_locals(queue(), meshes), "3 chunk meshes but 2 Locals buffers");
    // render_chunks is called directly because the fixture's render would first grow the pool to
    // three and never reach the failure. The death above happened in a child process, so the pass
    // here is still intact.
    EXPECT_DEATH(render_chunks(gpu(), pass, meshes, t), "No Locals buffer for chunk mesh 2");
}

}  // namespace
}  // namespace vellmora::test
