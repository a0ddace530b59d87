#include "camera/frustum.h"

#include <algorithm>
#include <random>

#include <gtest/gtest.h>
#include <glm/gtc/matrix_inverse.hpp>

#include "camera/camera.h"
#include "player/player.h"

namespace vellmora {
namespace {

// The game's lens at the origin, looking along +z: world x is right, y up.
Camera camera_looking_north() {
    Camera camera(853, 480, 0.7853982f, 0.1f, 100.0f);
    camera.eye = {0, 0, 0};
    camera.yaw = 1.5707964f;
    camera.pitch = 0;
    return camera;
}

glm::mat4 projected_view(const Camera& camera) {
    return projection_matrix(camera) * view_matrix(camera);
}

// The world point that lands on normalised device coordinates (nx, ny) at view depth `depth`.
glm::vec3 point_at(const Camera& camera, float nx, float ny, float depth) {
    const glm::vec4 view_point = projection_matrix(camera) * glm::vec4(0, 0, depth, 1);
    const glm::vec4 clip = {nx * view_point.w, ny * view_point.w, view_point.z, view_point.w};
    const glm::vec4 world = glm::inverse(projected_view(camera)) * clip;
    return glm::vec3(world) / world.w;
}

TEST(Frustum, KeepsWhatCanBeSeenAndDropsWhatCannot) {
    const Camera camera = camera_looking_north();
    const Frustum frustum = frustum_of(projected_view(camera));
    // The left edge of the view 10 blocks ahead, and its top left corner.
    const float left = point_at(camera, -1, 0, 10).x;
    const glm::vec3 corner = point_at(camera, -1, 1, 10);
    struct Case {
        const char* name;
        glm::vec3 lo, hi;
        bool outside;
    };
    const Case cases[] = {
        {"ahead", {-1, -1, 5}, {1, 1, 7}, false},
        {"behind", {-1, -1, -7}, {1, 1, -5}, true},
        {"far beyond the far plane, which cuts nothing off", {-1, -1, 500}, {1, 1, 510}, false},
        {"around the eye", {-8, -8, -8}, {8, 8, 8}, false},
        {"between the eye and the near plane", {-1, -1, -1}, {1, 1, 0.05f}, true},
        {"left of the view, its far side half a block out", {left - 6, -1, 5}, {left - 0.5f, 1, 10}, true},
        {"left of the view, touching its edge", {left - 6, -1, 5}, {left, 1, 10}, false},
        {"across the left edge", {left - 6, -1, 5}, {left + 1, 1, 10}, false},
        {"beyond the top left corner", corner + glm::vec3(-4, 0.5f, -3), corner + glm::vec3(-0.5f, 4, 0),
         true},
        {"touching the top left corner", corner + glm::vec3(-4, 0, -3), corner + glm::vec3(0, 4, 0), false},
    };
    for (const Case& c : cases) EXPECT_EQ(box_outside(frustum, c.lo, c.hi), c.outside) << c.name;
}

// Whatever the pose, a box that is dropped holds no point the GPU would keep:
// every sampled point of it fails one of the clip volume's inequalities.
TEST(Frustum, ADroppedBoxHoldsNoVisiblePoint) {
    std::mt19937 random(1234);
    std::uniform_real_distribution<float> angle(-3.0f, 3.0f), pitch(-1.5f, 1.5f), coord(-40.0f, 40.0f),
        extent(0.0f, 16.0f), unit(0.0f, 1.0f);
    int dropped = 0, kept = 0;
    for (int pose = 0; pose < 200; ++pose) {
        Camera camera = camera_looking_north();
        camera.eye = {coord(random), coord(random), coord(random)};
        camera.yaw = angle(random);
        camera.pitch = pitch(random);
        const glm::mat4 m = projected_view(camera);
        const Frustum frustum = frustum_of(m);
        for (int box = 0; box < 50; ++box) {
            const glm::vec3 lo = {coord(random), coord(random), coord(random)};
            const glm::vec3 hi = lo + glm::vec3(extent(random), extent(random), extent(random));
            if (!box_outside(frustum, lo, hi)) {
                ++kept;
                continue;
            }
            ++dropped;
            for (int sample = 0; sample < 200; ++sample) {
                const glm::vec3 t = {unit(random), unit(random), unit(random)};
                const glm::vec4 clip = m * glm::vec4(lo + (hi - lo) * t, 1.0f);
                const bool visible = -clip.w <= clip.x && clip.x <= clip.w && -clip.w <= clip.y &&
                                     clip.y <= clip.w && 0 <= clip.z && clip.z <= clip.w;
                ASSERT_FALSE(visible) << "pose " << pose << ", box " << box;
            }
        }
    }
    // Both outcomes came up often enough for the check to mean something.
    EXPECT_GT(dropped, 1000);
    EXPECT_GT(kept, 1000);
}

TEST(Frustum, PlanesComeFromTheGlobalsMatrixAsStored) {
    const Camera camera = camera_looking_north();
    const Globals globals = compute_globals(camera, 853, 480);
    const Frustum from_floats = frustum_of(globals.projected_view);
    const Frustum from_matrix = frustum_of(projected_view(camera));
    for (size_t i = 0; i < from_floats.planes.size(); ++i)
        EXPECT_EQ(from_floats.planes[i], from_matrix.planes[i]);
}

// The eye read back from the Globals' view matrix, for poses all round.
TEST(Frustum, EyeOfViewIsTheCameraPosition) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(-300.0f, 300.0f), angle(-3.1f, 3.1f);
    for (int i = 0; i < 100; ++i) {
        Camera camera = camera_looking_north();
        camera.eye = {coordinate(random), coordinate(random), coordinate(random)};
        camera.yaw = angle(random);
        camera.pitch = std::clamp(angle(random), -PITCH_LIMIT, PITCH_LIMIT);
        const Globals globals = compute_globals(camera, 853, 480);
        const glm::vec3 eye = eye_of_view(globals.view);
        for (int a = 0; a < 3; ++a)
            EXPECT_NEAR(eye[a], camera.eye[a], 1e-3f) << "pose " << i << " axis " << a;
    }
}

}  // namespace
}  // namespace vellmora
