/*
 * Checks that a Camera's pose and lens values turn into the right matrices and Globals block. The
 * tests climb from plain fields to look_direction, then to view_matrix and projection_matrix, and
 * end with compute_globals, which must pack the product of those two. Most expected values are
 * worked by hand or from closed formulas, so a shared mistake in the camera code cannot hide
 * itself. No test shares a Camera with another, so they can run in any order.
 */
#include "camera/camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>

#include <glm/geometric.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/vec4.hpp>

namespace vellmora {
namespace {

constexpr float FOVY = 0.7853982f;
constexpr float ZNEAR = 0.1f;
constexpr float ZFAR = 100.0f;

Camera startup_camera() {
    return Camera(853, 480, FOVY, ZNEAR, ZFAR);
}

void expect_near(glm::vec3 got, glm::vec3 want, float eps = 1e-5f) {
    EXPECT_NEAR(got.x, want.x, eps);
    EXPECT_NEAR(got.y, want.y, eps);
    EXPECT_NEAR(got.z, want.z, eps);
}

TEST(Camera, StartsAtTheStartUpValues) {
    const Camera c = startup_camera();
    // Exact comparison is deliberate here: the division must be done in float on the converted
    // sizes, since integer division would give 1.
    EXPECT_EQ(c.aspect, 853.0f / 480.0f);
    EXPECT_EQ(c.fovy, FOVY);
    EXPECT_EQ(c.znear, ZNEAR);
    EXPECT_EQ(c.zfar, ZFAR);
    EXPECT_EQ(c.eye, glm::vec3(8, 0, 0));
    EXPECT_EQ(c.yaw, 1.5707964f);
    EXPECT_EQ(c.pitch, 0.0f);
}

TEST(Camera, AspectFollowsTheSurface) {
    struct Case {
        uint32_t width, height;
        float aspect;
    };
    const Case cases[] = {
        {1280, 720, 1.7777778f}, {853, 480, 853.0f / 480.0f}, {480, 853, 480.0f / 853.0f}, {1, 1, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(Camera(c.width, c.height, FOVY, ZNEAR, ZFAR).aspect, c.aspect);
        Camera resized = startup_camera();
        resized.resize(c.width, c.height);
        EXPECT_EQ(resized.aspect, c.aspect);
    }
}

TEST(Camera, ZeroSizedResizeKeepsTheAspect) {
    // Either side being zero must leave the old ratio alone: a zero height would divide by zero
    // and a zero width would give an aspect of 0, which the projection then divides by.
    Camera c(1280, 720, FOVY, ZNEAR, ZFAR);
    c.resize(0, 720);
    c.resize(1280, 0);
    c.resize(0, 0);
    EXPECT_EQ(c.aspect, 1.7777778f);
}

TEST(LookDirection, FollowsYawAndPitch) {
    struct Case {
        float yaw, pitch;
        glm::vec3 expected;
    };
    // The sine and cosine of 45 degrees, about 0.7071, so a pitch of 45 degrees at yaw 0 splits
    // the unit vector evenly between x and y.
    const float s = std::sqrt(0.5f);
    const Case cases[] = {
        {0, 0, {1, 0, 0}},
        {1.5707964f, 0, {0, 0, 1}},
        {3.1415927f, 0, {-1, 0, 0}},
        {-1.5707964f, 0, {0, 0, -1}},
        {0, 0.7853982f, {s, s, 0}},
        {1.5707964f, -0.7853982f, {0, -s, s}},
        {0.3f + 40 * 3.1415927f, 0, {std::cos(0.3f), 0, std::sin(0.3f)}},  // many turns
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.yaw) + " " + std::to_string(c.pitch));
        const glm::vec3 d = look_direction(c.yaw, c.pitch);
        // The looser tolerance is for the many-turns case: near 126 radians a float's steps are
        // about 7.6e-6, so the angle itself is already rounded.
        expect_near(d, c.expected, 1e-4f);
        EXPECT_NEAR(glm::length(d), 1.0f, 1e-6f);
    }
}

TEST(ViewMatrix, MapsWorldAxesAtYawZero) {
    Camera c = startup_camera();
    c.eye = {0, 0, 0};
    c.yaw = 0;
    c.pitch = 0;
    const glm::mat4 v = view_matrix(c);
    struct Case {
        glm::vec3 world, view;
    };
    const Case cases[] = {{{1, 0, 0}, {0, 0, 1}}, {{0, 1, 0}, {0, 1, 0}}, {{0, 0, -1}, {1, 0, 0}}};
    // A w of 0 makes the vector a direction, so only the rotation is tested and the eye's position
    // cannot matter.
    for (const Case& k : cases) expect_near(glm::vec3(v * glm::vec4(k.world, 0)), k.view);
}

// Whatever the pose, the eye is the view origin, straight ahead is +z and the
// world's up stays in the upper half of the view.
TEST(ViewMatrix, EyeAtOriginLookingAlongZ) {
    struct Case {
        glm::vec3 eye;
        float yaw, pitch;
    };
    // The last two pitches stop 0.0001 short of straight down and straight up. At exactly vertical
    // the look would be parallel to the world's up and would leave no sideways axis to build the
    // view from.
    const Case cases[] = {{{8, 0, 0}, 1.5707964f, 0},
                          {{1, 2, 3}, 0, 0},
                          {{-40, 70, 12}, 2.5f, 1.2f},
                          {{100, 30, -7}, -1.0f, -1.5706964f},
                          {{3, 3, 3}, 0.8f, 1.5706964f}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.yaw) + " " + std::to_string(k.pitch));
        Camera c = startup_camera();
        c.eye = k.eye;
        c.yaw = k.yaw;
        c.pitch = k.pitch;
        const glm::mat4 v = view_matrix(c);
        expect_near(glm::vec3(v * glm::vec4(k.eye, 1)), {0, 0, 0}, 1e-4f);
        // Five blocks ahead must stay five units away, which shows that the view turns and moves
        // but does not scale.
        expect_near(glm::vec3(v * glm::vec4(k.eye + 5.0f * look_direction(c), 1)), {0, 0, 5}, 1e-4f);
        // This component is the cosine of the pitch, only about 0.0001 in the steepest cases, so
        // just its sign is checked.
        EXPECT_GT((v * glm::vec4(0, 1, 0, 0)).y, 0.0f);
        EXPECT_NEAR((v * glm::vec4(0, 1, 0, 0)).x, 0.0f, 1e-6f);  // no roll
        EXPECT_EQ(v[0][3], 0.0f);
        EXPECT_EQ(v[3][3], 1.0f);
    }
}

TEST(ProjectionMatrix, IsTheCorrectedPerspective) {
    const Camera c(1280, 720, FOVY, ZNEAR, ZFAR);
    // The cotangent of half the field of view, about 2.414 for 45 degrees; dividing by the aspect
    // narrows x to match.
    const float h = std::cos(FOVY / 2) / std::sin(FOVY / 2);
    const float w = h / c.aspect;
    const float r = ZFAR / (ZFAR - ZNEAR);
    // At distance z, clip z is a = r * (z - ZNEAR) / 2 and clip w is z + a. At ZNEAR a is 0,
    // giving depth 0; at ZFAR a is ZFAR / 2, giving (ZFAR / 2) / (3 * ZFAR / 2) = 1/3.
    const glm::mat4 want(glm::vec4(w, 0, 0, 0), glm::vec4(0, h, 0, 0), glm::vec4(0, 0, r / 2, r / 2 + 1),
                         glm::vec4(0, 0, -r * ZNEAR / 2, -r * ZNEAR / 2));
    const glm::mat4 got = projection_matrix(c);
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row) EXPECT_FLOAT_EQ(got[col][row], want[col][row]) << col << "," << row;
}

TEST(ProjectionMatrix, DepthAlongTheLineOfSight) {
    struct Case {
        const char* name;
        float distance;
        float depth_min, depth_max;
    };
    const Case cases[] = {
        {"near plane", ZNEAR, -1e-6f, 1e-6f},
        {"far plane", ZFAR, 1.0f / 3 - 1e-6f, 1.0f / 3 + 1e-6f},
        {"twice the far plane", 2 * ZFAR, 1.0f / 3 + 1e-5f, 0.34f},
        {"halfway", 50.0f, 0.001f, 1.0f / 3},
    };
    Camera c = startup_camera();
    c.eye = {0.5f, 1, -0.25f};  // near the origin, so a 0.1 step survives float rounding
    c.yaw = 0.7f;
    c.pitch = 0.2f;
    const Globals g = compute_globals(c, 853, 480);
    const glm::mat4 pv = glm::make_mat4(g.projected_view);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const glm::vec4 clip = pv * glm::vec4(c.eye + k.distance * look_direction(c), 1);
        EXPECT_GT(clip.w, 0.0f);
        // Holds at any distance in front of the eye, because clip w is clip z plus that distance;
        // points past ZFAR are therefore not cut off.
        EXPECT_LT(clip.z, clip.w);  // never beyond the far limit of the depth range
        const float depth = clip.z / clip.w;
        EXPECT_GE(depth, k.depth_min);
        EXPECT_LE(depth, k.depth_max);
        EXPECT_NEAR(clip.x / clip.w, 0.0f, 1e-5f);
        EXPECT_NEAR(clip.y / clip.w, 0.0f, 1e-5f);
    }
}

TEST(Globals, LayoutIsColumnMajor144Bytes) {
    // Two matrices of 16 floats take 64 bytes each and the canvas 16 more; reordering or padding
    // the fields breaks these offsets.
    EXPECT_EQ(sizeof(Globals), 144u);
    EXPECT_EQ(offsetof(Globals, projected_view), 0u);
    EXPECT_EQ(offsetof(Globals, view), 64u);
    EXPECT_EQ(offsetof(Globals, canvas), 128u);

    Camera c(1280, 720, FOVY, ZNEAR, ZFAR);
    c.eye = {1, 2, 3};
    c.yaw = 0;
    c.pitch = 0;
    // The last column is the eye measured along s, u and f and negated: (-3, 2, 1) becomes (3, -2,
    // -1).
    const Globals g = compute_globals(c, 1280, 720);
    // Looking along +x: s = (0, 0, -1), u = (0, 1, 0), f = (1, 0, 0).
    const float view[16] = {0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 3, -2, -1, 1};
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(g.view[i], view[i], 1e-6f) << i;
    const glm::mat4 pv = projection_matrix(c) * view_matrix(c);
    // A bitwise match, so compute_globals has to multiply in this order, projection first, with
    // the same arithmetic.
    EXPECT_EQ(std::memcmp(g.projected_view, glm::value_ptr(pv), sizeof(g.projected_view)), 0);
    EXPECT_EQ(g.canvas[0], 1280.0f);
    EXPECT_EQ(g.canvas[1], 720.0f);
    EXPECT_EQ(g.canvas[2], 0.0f);
    EXPECT_EQ(g.canvas[3], 0.0f);
}

TEST(Globals, StartsAsIdentityWithZeroCanvas) {
    const Globals g = identity_globals();
    for (int i = 0; i < 16; ++i) {
        // In a flat 4 by 4 array the diagonal sits at 0, 5, 10 and 15, the multiples of 5.
        const float want = i % 5 == 0 ? 1.0f : 0.0f;
        EXPECT_EQ(g.projected_view[i], want) << i;
        EXPECT_EQ(g.view[i], want) << i;
    }
    for (float v : g.canvas) EXPECT_EQ(v, 0.0f);
}

}  // namespace
}  // namespace vellmora
