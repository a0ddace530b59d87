#include "pass/figure/figure_pass.h"

#include <vector>

#include <gtest/gtest.h>

#include "pass_scene.h"

namespace vellmora::test {
namespace {

constexpr uint32_t SIZE = 256;

// The face square's texels (tools/content/textures.py, figure()): an eye's white
// and its pupil side by side, skin below them, the tunic on the body.
constexpr Rgba EYE_WHITE = {250, 250, 250, 255};
constexpr Rgba PUPIL = {40, 60, 110, 255};
constexpr Rgba TUNIC = {58, 92, 150, 255};
constexpr float FRONT_LIGHT = 0.7f;  // the front is lit as a block's north face

class FigurePassTest : public GpuTest {
protected:
    // The sky, then the figures, seen from `eye` towards `target`.
    Pixels draw(std::span<const FigurePose> figures, const View& view, uint32_t* boxes = nullptr) {
        ChunkPass chunks = ChunkPass::create(device(), queue(), COLOR_FORMAT,
                                             atlas_of_colours(std::vector<Rgba>{{1, 2, 3, 255}}));
        Result<FigurePass> pass = FigurePass::create(device(), queue(), COLOR_FORMAT, chunks);
        EXPECT_TRUE(pass.ok()) << (pass ? "" : pass.error().message);
        if (!pass) return {};
        pass->set_figures(device(), queue(), figures);
        if (boxes != nullptr) *boxes = pass->box_count();
        const Targets t = create_targets(device(), view.width, view.height);
        draw_chunks(gpu(), chunks, {}, view, t);
        wgpu::CommandEncoder encoder = device().CreateCommandEncoder();
        pass->draw(chunks, t.color_view, t.depth_view, encoder);
        submit_and_wait(gpu(), encoder.Finish());
        return read_color(gpu(), t);
    }
};

// A point on the front of a figure's head at yaw 0 (facing +x), from the face
// square's texel (tx, ty): u runs from the figure's left to its right.
glm::vec3 face_point(const FigurePose& pose, float tx, float ty) {
    const float x_local = 0.5f - (tx + 0.5f) / 16.0f, y_local = 0.5f - (ty + 0.5f) / 16.0f;
    const glm::vec3 centre = pose.position + glm::vec3(0.0f, FIGURE_HEIGHT - FIGURE_HEAD_SIZE * 0.5f, 0.0f);
    // Right of a figure facing +x is -z.
    return centre +
           glm::vec3(0.5f * FIGURE_HEAD_SIZE, FIGURE_HEAD_SIZE * y_local, -FIGURE_HEAD_SIZE * x_local);
}

TEST_F(FigurePassTest, AFigureFacingTheCameraShowsItsFaceUnmirroredAndItsBody) {
    const FigurePose pose{{0.0f, 0.0f, 0.0f}, 0.0f, 0.0f};
    const glm::vec3 eye(3.0f, 1.6f, 0.0f);
    const View view = view_from(eye, {0.0f, 1.3f, 0.0f}, SIZE, SIZE);
    uint32_t boxes = 0;
    const Pixels frame = draw(std::span(&pose, 1), view, &boxes);
    ASSERT_EQ(boxes, 2u);

    struct Case {
        const char* what;
        glm::vec3 point;
        Rgba texel;
    };
    const Case cases[] = {
        {"the left eye's white", face_point(pose, 3, 7), EYE_WHITE},
        {"its pupil", face_point(pose, 4, 7), PUPIL},
        {"the body's front", {0.18f, 0.6f, 0.0f}, TUNIC},
    };
    for (const Case& c : cases) {
        const float distance = glm::length(c.point - eye);
        const Rgba expected = lit_and_fogged(c.texel, FRONT_LIGHT, distance);
        const Rgba actual = pixel(frame, view.pixel_of(c.point));
        EXPECT_TRUE(near(actual, expected, 2))
            << c.what << ": got " << bytes_text(actual) << ", expected " << bytes_text(expected);
    }
    // Above the head is the sky.
    EXPECT_EQ(pixel(frame, view.pixel_of({0.0f, FIGURE_HEIGHT + 0.2f, 0.0f})), SKY_BYTES);
}

TEST_F(FigurePassTest, NoFiguresDrawNothing) {
    const View view = view_from({3.0f, 1.6f, 0.0f}, {0.0f, 1.3f, 0.0f}, SIZE, SIZE);
    uint32_t boxes = 1;
    const Pixels frame = draw({}, view, &boxes);
    EXPECT_EQ(boxes, 0u);
    EXPECT_EQ(pixel(frame, view.pixel_of({0.0f, 1.3f, 0.0f})), SKY_BYTES);
}

// A figure turned away shows the back of its head, never its face from inside.
TEST_F(FigurePassTest, AFigureTurnedAwayShowsTheBackOfItsHead) {
    const FigurePose away{{0.0f, 0.0f, 0.0f}, 3.14159265f, 0.0f};
    const glm::vec3 eye(3.0f, 1.6f, 0.0f);
    const View view = view_from(eye, {0.0f, 1.3f, 0.0f}, SIZE, SIZE);
    const Pixels frame = draw(std::span(&away, 1), view);
    // The middle of the back of the head: skin below the hair band.
    const glm::vec3 back(0.25f, FIGURE_HEIGHT - FIGURE_HEAD_SIZE * 0.5f - 0.05f, 0.0f);
    const Rgba expected = lit_and_fogged({214, 168, 132, 255}, FRONT_LIGHT, glm::length(back - eye));
    const Rgba actual = pixel(frame, view.pixel_of(back));
    EXPECT_TRUE(near(actual, expected, 2))
        << "got " << bytes_text(actual) << ", expected " << bytes_text(expected);
}

}  // namespace
}  // namespace vellmora::test
