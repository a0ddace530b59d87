/*
 * Checks the line pass in two ways: the CPU helpers that build a box's edges and pack lines for
 * upload are compared value by value, and the GPU pass is judged by the pixels it leaves.
 * Rendering tests go through `draw_frame`, which draws chunk meshes, copies colour and depth,
 * draws lines into the same targets and copies them again. Comparing the two copies isolates what
 * the lines changed, so expectations are written relative to the scene underneath. Probe pixels
 * come from projecting world points with the same view that drew the frame.
 */
#include "pass/line/line_pass.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpu_test_util.h"
#include "pass/chunk/chunk_pass.h"
#include "pass_scene.h"

namespace vellmora::test {
namespace {

// The depth bias is a fixed step in clip z, so how many pixels of a slanted
// face it covers grows with the resolution: at 128 pixels a face seen at 50
// degrees already slopes away faster than the bias reaches across a 2-pixel
// band. Scenes with lines lying on faces use a game-like resolution.
constexpr uint32_t SIZE = 512;
// Black at alpha 0.5 leaves half of the colour beneath it, which is why the pixel tests expect
// `darkened(..., 0.5f)`.
constexpr glm::vec4 OUTLINE_COLOUR = {0, 0, 0, 0.5f};

TEST(BoxOutline, TwelveEdgesInOrderWithWidthTwoAndTheColour) {
    const glm::vec4 colour = {0.1f, 0.2f, 0.3f, 0.4f};
    // Box from (1, 2, 3) to (3, 5, 7).
    const std::vector<Line> lines = box_outline(1, 2, 3, 2, 3, 4, colour);
    // Four bottom edges, the same four at the top, then four uprights. The order matters because
    // the visibility table in `OutlineHalvesItsVisibleEdgesAndLeavesFaceInteriors` is indexed by
    // it.
    const std::pair<glm::vec3, glm::vec3> expected[] = {
        {{1, 2, 3}, {3, 2, 3}}, {{1, 2, 3}, {1, 2, 7}}, {{1, 2, 7}, {3, 2, 7}}, {{3, 2, 3}, {3, 2, 7}},
        {{1, 5, 3}, {3, 5, 3}}, {{1, 5, 3}, {1, 5, 7}}, {{1, 5, 7}, {3, 5, 7}}, {{3, 5, 3}, {3, 5, 7}},
        {{1, 2, 3}, {1, 5, 3}}, {{3, 2, 3}, {3, 5, 3}}, {{1, 2, 7}, {1, 5, 7}}, {{3, 2, 7}, {3, 5, 7}},
    };
    // Must stop the test on a mismatch, since the loop indexes `expected` by the size of `lines`.
    ASSERT_EQ(lines.size(), std::size(expected));
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].position_a, expected[i].first) << "edge " << i + 1;
        EXPECT_EQ(lines[i].position_b, expected[i].second) << "edge " << i + 1;
        EXPECT_EQ(lines[i].width, 2.0f) << "edge " << i + 1;
        EXPECT_EQ(lines[i].color, colour) << "edge " << i + 1;
    }
}

TEST(PackLines, KeepsEveryFieldInOrder) {
    // The first line has a different value in each field, so two swapped fields can't go
    // unnoticed.
    const std::vector<Line> lines = {{{1, 2, 3}, {4, 5, 6}, 7, {8, 9, 10, 11}},
                                     {{-1, -2, -3}, {0.5f, 0, 0}, 2, {0, 0, 0, 0.5f}}};
    const std::vector<LineInstance> packed = pack_lines(lines);
    ASSERT_EQ(packed.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& l = lines[i];
        // 3 + 3 + 1 + 4 = 11 floats. Comparing raw bytes pins the memory layout as well as the
        // values: a reordered field or padding between fields would fail.
        const float expected[11] = {l.position_a.x, l.position_a.y, l.position_a.z, l.position_b.x,
                                    l.position_b.y, l.position_b.z, l.width,        l.color.r,
                                    l.color.g,      l.color.b,      l.color.a};
        EXPECT_EQ(std::memcmp(&packed[i], expected, sizeof expected), 0) << "line " << i;
    }
}

class LinePassTest : public GpuTest {
protected:
    struct Frame {
        Pixels before;  // after the chunk pass
        Pixels after;   // after the line pass too
        Pixels depth_before;
        Pixels depth_after;
    };

    // One frame as the game draws it: chunk pass, then line pass, into targets
    // of the view's size; colour and depth are read after each pass.
    Frame draw_frame(std::span<const Rgba> layers, std::span<const ChunkMesh> meshes,
                     std::span<const Line> lines, const View& view) {
        ChunkPass chunks = ChunkPass::create(device(), queue(), COLOR_FORMAT, atlas_of_colours(layers));
        LinePass outline = LinePass::create(device(), COLOR_FORMAT);
        outline.write_globals(queue(), view.globals);
        outline.set_lines(device(), lines);

        const Targets t = create_targets(device(), view.width, view.height);
        Frame frame;
        draw_chunks(gpu(), chunks, meshes, view, t);
        // Has to be read before the line pass is submitted, because both passes draw into the same
        // targets and the chunk-only picture is gone afterwards.
        frame.before = read_color(gpu(), t);
        frame.depth_before = read_depth(gpu(), t);
        wgpu::CommandEncoder encoder = device().CreateCommandEncoder();
        outline.draw(t.color_view, t.depth_view, encoder);
        submit_and_wait(gpu(), encoder.Finish());
        frame.after = read_color(gpu(), t);
        frame.depth_after = read_depth(gpu(), t);
        return frame;
    }
};

constexpr Rgba CUBE_TEXEL = {200, 150, 100, 255};

// A lit unit cube at the origin seen from above its south-east corner: its top,
// east and south faces are visible.
std::vector<ChunkMesh> cube_scene(const wgpu::Device& device, bool with_nearer_block) {
    std::vector<ChunkVertex> vertices =
        box_vertices({0, 0, 0}, {1, 1, 1}, 0, {1.0f, 0.55f, 0.7f, 0.85f, 0.7f, 0.85f});
    // The sight line from (2.5, 2.5, -2.5) to the cube's centre has its midpoint at (1.5, 1.5,
    // -1), inside this box. Its vertices join the cube's, so the scene stays a single mesh.
    if (with_nearer_block) {
        // Halfway to the eye on the line of sight to the cube's centre.
        const std::vector<ChunkVertex> nearer = box_vertices({1.2f, 1.2f, -1.8f}, {2.2f, 2.2f, -0.8f}, 0);
        vertices.insert(vertices.end(), nearer.begin(), nearer.end());
    }
    std::vector<ChunkMesh> meshes;
    meshes.push_back(upload_mesh(device, vertices, {0, 0, 0}));
    return meshes;
}

View cube_view(uint32_t size = SIZE) {
    return view_from({2.5f, 2.5f, -2.5f}, {0.5f, 0.5f, 0.5f}, size, size);
}

TEST_F(LinePassTest, OutlineHalvesItsVisibleEdgesAndLeavesFaceInteriors) {
    const View view = cube_view();
    const std::vector<Line> lines = box_outline(0, 0, 0, 1, 1, 1, OUTLINE_COLOUR);
    const Frame frame = draw_frame(std::vector<Rgba>{CUBE_TEXEL}, cube_scene(device(), false), lines, view);

    // Edges 2, 3 and 11 (bottom-west, bottom-north, the north-west upright) are
    // behind the cube; every other edge borders a visible face.
    const bool visible[12] = {true, false, false, true, true, true, true, true, true, true, false, true};
    for (size_t i = 0; i < lines.size(); ++i) {
        // The middle of an edge is far from the corners, where several translucent lines meet and
        // could darken a pixel more than once.
        const glm::ivec2 at = view.pixel_of((lines[i].position_a + lines[i].position_b) * 0.5f);
        const Rgba under = pixel(frame.before, at);
        const Rgba expected = visible[i] ? darkened(under, 0.5f) : under;
        const Rgba actual = pixel(frame.after, at);
        // Halving an odd byte has no exact result (75 gives 37.5), so a difference of 1 is
        // accepted.
        EXPECT_TRUE(near(actual, expected, 1))
            << "edge " << i + 1 << (visible[i] ? " (visible)" : " (hidden)") << ": got " << bytes_text(actual)
            << ", expected " << bytes_text(expected) << " over " << bytes_text(under);
    }

    // Two points on each visible face. The last two, on the south face, also lie in front of
    // hidden edge 2: the sight line through (0.5, 0.5, 0) reaches x = y = 0 at z = 0.625, so an
    // edge showing through the cube would be caught there.
    const glm::vec3 interiors[] = {{0.5f, 1.0f, 0.5f}, {0.3f, 1.0f, 0.7f}, {1.0f, 0.5f, 0.5f},
                                   {1.0f, 0.3f, 0.3f}, {0.5f, 0.5f, 0.0f}, {0.7f, 0.7f, 0.0f}};
    for (const glm::vec3& p : interiors) {
        const glm::ivec2 at = view.pixel_of(p);
        // Exact equality, as no blending may have touched these pixels.
        EXPECT_EQ(pixel(frame.after, at), pixel(frame.before, at))
            << "face interior at " << p.x << "," << p.y << "," << p.z;
    }
}

TEST_F(LinePassTest, LinesWinOnTheirOwnFaceAndLoseBehindNearerFaces) {
    struct Case {
        const char* name;
        bool nearer_block;
        glm::vec3 a, b;
        bool drawn;
    };
    // The first two lines share their depth with a face and need the bias to win. The last two
    // bound it from above: the bias must not lift a line through a face clearly nearer to the eye.
    // The third is covered by the south face, which the sight line to the cube's centre enters at
    // about (0.83, 0.83, 0).
    const Case cases[] = {
        {"lying on the top face", false, {0.2f, 1.0f, 0.5f}, {0.8f, 1.0f, 0.5f}, true},
        {"lying on the east face", false, {1.0f, 0.5f, 0.2f}, {1.0f, 0.5f, 0.8f}, true},
        {"inside the cube, under the top face", false, {0.2f, 0.5f, 0.5f}, {0.8f, 0.5f, 0.5f}, false},
        {"on the top face, behind a nearer block", true, {0.2f, 1.0f, 0.5f}, {0.8f, 1.0f, 0.5f}, false},
    };
    const View view = cube_view();
    for (const Case& c : cases) {
        const std::vector<Line> lines = {{c.a, c.b, 2.0f, OUTLINE_COLOUR}};
        const Frame frame =
            draw_frame(std::vector<Rgba>{CUBE_TEXEL}, cube_scene(device(), c.nearer_block), lines, view);
        const glm::ivec2 at = view.pixel_of((c.a + c.b) * 0.5f);
        const Rgba under = pixel(frame.before, at);
        // A probe that landed on the sky would let the hidden cases pass without any face in front
        // of the line.
        ASSERT_NE(under, SKY_BYTES) << c.name << ": the probe must lie on a block";
        const Rgba expected = c.drawn ? darkened(under, 0.5f) : under;
        const Rgba actual = pixel(frame.after, at);
        EXPECT_TRUE(near(actual, expected, 1))
            << c.name << ": got " << bytes_text(actual) << ", expected " << bytes_text(expected);
    }
}

// Zero lines still go through `set_lines` and `draw`, and the whole images are compared, so a pass
// that cleared or rewrote either target would fail.
TEST_F(LinePassTest, AnEmptyListLeavesColourAndDepthUntouched) {
    const Frame frame =
        draw_frame(std::vector<Rgba>{CUBE_TEXEL}, cube_scene(device(), true), {}, cube_view());
    EXPECT_EQ(frame.after.bytes, frame.before.bytes);
    EXPECT_EQ(frame.depth_after.bytes, frame.depth_before.bytes);
}

TEST_F(LinePassTest, SetLinesReplacesTheInstanceBufferWithExactlyTheBytesNeeded) {
    LinePass pass = LinePass::create(device(), COLOR_FORMAT);
    EXPECT_EQ(pass.instance_count, 0u);
    EXPECT_EQ(pass.instance_buffer.GetSize(), 0u);
    // Covers filling a fresh pass, shrinking to nothing and growing again from nothing.
    for (size_t count : {12u, 0u, 1u}) {
        // Holding this reference keeps the old buffer alive, so the new one can't reuse its
        // address and make the handle comparison below meaningless.
        const wgpu::Buffer old = pass.instance_buffer;
        const std::vector<Line> all = box_outline(0, 0, 0, 1, 1, 1, OUTLINE_COLOUR);
        pass.set_lines(device(), std::span(all).first(count));
        EXPECT_EQ(pass.instance_count, count);
        EXPECT_EQ(pass.instance_buffer.GetSize(), count * sizeof(LineInstance));
        // Exactly `Vertex`: without `CopyDst` the buffer can't be written through the queue, so
        // its contents have to be supplied at creation.
        EXPECT_EQ(pass.instance_buffer.GetUsage(), wgpu::BufferUsage::Vertex);
        EXPECT_NE(pass.instance_buffer.Get(), old.Get()) << "a new buffer for " << count << " lines";
    }
}

// Rows (or columns) of a pixel column (or row) that the line darkened.
std::vector<uint32_t> darkened_run(const Pixels& before, const Pixels& after, bool along_column,
                                   uint32_t at) {
    std::vector<uint32_t> run;
    // `at` is the fixed x when walking down a column and the fixed y when walking along a row. Any
    // changed pixel counts, and the indices come out in ascending order, so callers can compare
    // with an exact list.
    const uint32_t n = along_column ? after.height : after.width;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t x = along_column ? at : i, y = along_column ? i : at;
        if (after.rgba(x, y) != before.rgba(x, y)) run.push_back(i);
    }
    return run;
}

TEST_F(LinePassTest, WidthStaysTwoPixelsAtEverySurfaceSize) {
    struct Case {
        uint32_t width, height;
    };
    // All sizes are even, which puts the middle of the view on a pixel boundary. At 200x50 the
    // horizontal line must cover rows 24 and 25, and the vertical one columns 99 and 100.
    const Case cases[] = {{64, 64}, {128, 96}, {200, 50}, {320, 240}};
    for (const Case& c : cases) {
        const View view = view_from({0, 0, 0}, {0, 0, 1}, c.width, c.height);
        // Through the middle of the view, which falls between two pixel rows (columns).
        const std::vector<Line> lines = {{{-50, 0, 10}, {50, 0, 10}, 2.0f, OUTLINE_COLOUR},
                                         {{0, -50, 10}, {0, 50, 10}, 2.0f, OUTLINE_COLOUR}};
        const Frame frame = draw_frame(std::vector<Rgba>{CUBE_TEXEL}, {}, lines, view);
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);

        // Sampling a quarter of the way across avoids the crossing in the middle, where the other
        // line would darken the whole column.
        EXPECT_EQ(darkened_run(frame.before, frame.after, true, c.width / 4),
                  (std::vector<uint32_t>{c.height / 2 - 1, c.height / 2}))
            << size << ": rows crossed by the horizontal line";
        EXPECT_EQ(darkened_run(frame.before, frame.after, false, c.height / 4),
                  (std::vector<uint32_t>{c.width / 2 - 1, c.width / 2}))
            << size << ": columns crossed by the vertical line";
        const Rgba expected = darkened(SKY_BYTES, 0.5f);
        const Rgba actual = frame.after.rgba(c.width / 4, c.height / 2);
        EXPECT_TRUE(near(actual, expected, 1)) << size << ": got " << bytes_text(actual);
    }
}

TEST_F(LinePassTest, SegmentsAreCutAtTheNearPlane) {
    struct Case {
        const char* name;
        glm::vec3 a, b;
        std::optional<glm::vec3> probe;  // a point of the visible part; none = nothing drawn
    };
    // The eye is at the origin looking along +z, so negative z is behind it. Both end orders are
    // tried because either end may need cutting. The offset in x and y gives the segment length on
    // screen; on the view axis it would shrink to a point.
    const Case cases[] = {
        {"end b behind the eye", {0.3f, -0.4f, 3.0f}, {0.3f, -0.4f, -3.0f}, glm::vec3{0.3f, -0.4f, 1.0f}},
        {"end a behind the eye", {0.3f, -0.4f, -3.0f}, {0.3f, -0.4f, 3.0f}, glm::vec3{0.3f, -0.4f, 1.0f}},
        {"both ends behind the eye", {0.3f, -0.4f, -1.0f}, {0.3f, -0.4f, -3.0f}, std::nullopt},
    };
    const View view = view_from({0, 0, 0}, {0, 0, 1}, SIZE, SIZE);
    for (const Case& c : cases) {
        const std::vector<Line> lines = {{c.a, c.b, 2.0f, OUTLINE_COLOUR}};
        const Frame frame = draw_frame(std::vector<Rgba>{CUBE_TEXEL}, {}, lines, view);
        if (!c.probe) {
            // An uncut point behind the eye would be mirrored by the perspective divide and could
            // show up anywhere, so the whole image is compared.
            EXPECT_EQ(frame.after.bytes, frame.before.bytes) << c.name;
            continue;
        }
        const Rgba actual = pixel(frame.after, view.pixel_of(*c.probe));
        EXPECT_TRUE(near(actual, darkened(SKY_BYTES, 0.5f), 1)) << c.name << ": got " << bytes_text(actual);
    }
}

}  // namespace
}  // namespace vellmora::test
