// The debug overlay's content: facing from the yaw, the cell and chunk under the
// feet, the frame-time figures and the lines gathered from a small world.
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "camera/camera.h"
#include "debug/debug_view.h"
#include "play_fixtures.h"

namespace vellmora::play_test {
namespace {

// The tables are written in degrees for reading, while yaw and pitch are in radians.
constexpr float RADIANS_PER_DEGREE = std::numbers::pi_v<float> / 180.0f;

// Each facing owns the 90 degrees centred on its axis, and a quarter includes its lower edge: 45
// is already North, while -45 still belongs to East. Yaws outside one turn must wrap first, so
// -181 counts as 179 and gives West, and 810 counts as 90 and gives North.
TEST(FacingFromYaw, NamesTheQuarterTheViewLooksInto) {
    struct Case {
        float yaw_degrees;
        Direction facing;
    };
    const Case cases[] = {
        {0.0f, Direction::East},     {90.0f, Direction::North},  {180.0f, Direction::West},
        {270.0f, Direction::South},  {-90.0f, Direction::South}, {44.0f, Direction::East},
        {46.0f, Direction::North},   {45.0f, Direction::North},  {-45.0f, Direction::East},
        {359.9f, Direction::East},   {-181.0f, Direction::West}, {720.0f + 90.0f, Direction::North},
        {-3600.0f, Direction::East}, {134.0f, Direction::North}, {136.0f, Direction::West},
        {226.0f, Direction::South},  {314.0f, Direction::South},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(facing_from_yaw(c.yaw_degrees * RADIANS_PER_DEGREE), c.facing)
            << c.yaw_degrees << " degrees";
    }
}

TEST(FacingFromYaw, AgreesWithTheCameraLookAndTheDirectionSteps) {
    // The name must be where the camera actually looks: at each quarter turn the
    // look vector is the named direction's unit step.
    for (int quarter = -4; quarter <= 4; ++quarter) {
        // Nine quarter turns from -360 to 360 degrees meet every direction at least twice, with
        // negative yaws among them. The tolerance below absorbs the rounding of pi, which leaves
        // the cosine of 90 degrees slightly off zero.
        const float yaw = static_cast<float>(quarter) * 90.0f * RADIANS_PER_DEGREE;
        const glm::vec3 look = look_direction(yaw, 0.0f);
        const glm::ivec3 step = direction_step(facing_from_yaw(yaw));
        EXPECT_NEAR(look.x, static_cast<float>(step.x), 1e-5f) << "quarter " << quarter;
        EXPECT_NEAR(look.y, static_cast<float>(step.y), 1e-5f) << "quarter " << quarter;
        EXPECT_NEAR(look.z, static_cast<float>(step.z), 1e-5f) << "quarter " << quarter;
    }
}

// For y the answer is the highest cell that starts strictly below the feet, so a whole number
// steps down: 65.0 gives 64, 65.4 gives 65 and -3.0 gives -4. x and z are simply floored. The
// chunk then divides by 16, rounding down as well: -17 lands in chunk -2, where truncation would
// give -1.
TEST(BlockUnderFeet, IsTheCellBelowTheBottomFaceAndItsChunk) {
    struct Case {
        glm::vec3 feet;
        BlockPos block;
        ChunkPos chunk;
    };
    const Case cases[] = {
        {{128.5f, 65.0f, 128.5f}, {128, 64, 128}, {8, 4, 8}},  // standing on the block at y = 64
        {{128.5f, 65.4f, 128.5f}, {128, 65, 128}, {8, 4, 8}},  // mid-jump: the cell the feet are in
        {{15.99f, 16.0f, 16.0f}, {15, 15, 16}, {0, 0, 1}},     // chunk edges on each side
        {{0.2f, 0.5f, 0.7f}, {0, 0, 0}, {0, 0, 0}},
        {{-0.5f, -3.0f, -16.5f}, {-1, -4, -17}, {-1, -1, -2}},  // floor, not truncation
        {{255.9f, 80.0f, 3.0f}, {255, 79, 3}, {15, 4, 0}},      // above the world's top
    };
    for (const Case& c : cases) {
        const BlockPos b = block_under_feet(c.feet);
        EXPECT_EQ(b, c.block) << c.feet.x << " " << c.feet.y << " " << c.feet.z;
        EXPECT_EQ(chunk_of(b.x, b.y, b.z), c.chunk) << c.feet.x << " " << c.feet.y << " " << c.feet.z;
    }
}

TEST(WrapDegrees, StaysInZeroTo360) {
    // The tiny negative case guards the top of the range: adding 360 to -1e-6 rounds to exactly
    // 360 in float, yet the result has to come out as 0.
    const float cases[][2] = {{0, 0}, {90, 90}, {360, 0}, {-90, 270}, {725, 5}, {-1e-6f, 0}, {-720, 0}};
    for (const auto& c : cases) EXPECT_NEAR(wrap_degrees(c[0]), c[1], 1e-3f) << c[0];
}

TEST(FrameTimes, MedianAndNinetyNinthPercentileOfTheLastFrames) {
    struct Case {
        const char* name;
        std::vector<float> samples;
        float median, p99;
    };
    std::vector<float> ramp;  // 1 .. 100
    // With 100 samples the median is the mean of the 50th and 51st, 50.5, and the percentile takes
    // rank ceil(0.99 * 100) = 99, whose value is 99.
    for (int i = 1; i <= 100; ++i) ramp.push_back(static_cast<float>(i));
    std::vector<float> spikes(240, 16.0f);  // two slow frames in 240 lie above the 99th percentile
    spikes[10] = spikes[200] = 100.0f;
    std::vector<float> three_slow = spikes;
    three_slow[50] = 100.0f;                // a third one reaches it: rank ceil(0.99 * 240) = 238
    std::vector<float> rolled(240, 50.0f);  // 240 slow frames, then 240 fast ones push them all out
    rolled.insert(rolled.end(), 240, 10.0f);
    const Case cases[] = {
        {"empty", {}, 0.0f, 0.0f},
        {"one", {7.0f}, 7.0f, 7.0f},
        {"even count", {4.0f, 1.0f, 3.0f, 2.0f}, 2.5f, 4.0f},
        {"ramp", ramp, 50.5f, 99.0f},
        {"two spikes", spikes, 16.0f, 16.0f},
        {"three spikes", three_slow, 16.0f, 100.0f},
        {"only the last 240 count", rolled, 10.0f, 10.0f},
    };
    // A new FrameTimes per case keeps earlier samples out of the figures. The empty case must give
    // 0 for both figures instead of reading a sample that is not there.
    for (const Case& c : cases) {
        FrameTimes times;
        for (float s : c.samples) times.add(s);
        // The size grows with each sample and then stays at FRAME_HISTORY, so the 480 samples of
        // the rolled case still count as 240.
        EXPECT_EQ(times.size(), std::min(c.samples.size(), FRAME_HISTORY)) << c.name;
        EXPECT_FLOAT_EQ(times.median(), c.median) << c.name;
        EXPECT_FLOAT_EQ(times.percentile_99(), c.p99) << c.name;
    }
}

TEST(FrameTimes, InOrderIsOldestFirstAcrossTheWrap) {
    FrameTimes times;
    // Ten samples more than the history holds: 240 to 249 overwrite 0 to 9, which leaves 10 as the
    // oldest.
    for (int i = 0; i < 250; ++i) times.add(static_cast<float>(i));
    const std::vector<float> samples = times.in_order();
    ASSERT_EQ(samples.size(), FRAME_HISTORY);
    EXPECT_EQ(samples.front(), 10.0f);
    EXPECT_EQ(samples.back(), 249.0f);
    // Reading the raw ring from oldest() must agree with the sorted-out copy, since a reader of
    // the ring relies on that index to find where time begins.
    EXPECT_EQ(times.ring()[times.oldest()], 10.0f);
}

TEST(FrameTimeFigures, OneDecimalInMilliseconds) {
    FrameTimes times;
    // The middle sample, 16.66, rounds to 16.7, and rank ceil(0.99 * 3) = 3 picks 33.36. The
    // samples are already in milliseconds, so no scaling happens on the way to the text.
    for (float s : {16.64f, 16.66f, 33.36f}) times.add(s);
    const auto figures = frame_time_figures(times);
    EXPECT_EQ(figures[0], "median 16.7 ms");
    EXPECT_EQ(figures[1], "p99 33.4 ms");
}

TEST(DebugLines, GatheredFromTheWorldThePlayerAndTheCamera) {
    const Atlas atlas = make_atlas();
    VoxelWorld world{2, 2, 2};
    fill(world, {0, 9, 0}, {31, 9, 31}, STONE);  // the floor
    world.set_block(8, 10, 21, GLASS);           // ahead, to the north
    Player player;
    player.place({8.5f, 10.0f, 17.25f});
    Camera camera{853, 480, 0.7853982f, 0.1f, 100.0f};
    // The eye is set apart from the feet: the target ray starts here, while the feet and ground
    // lines come from the player.
    camera.eye = {8.5f, 10.5f, 17.25f};
    camera.yaw = std::numbers::pi_v<float> / 2.0f;  // +z
    // Over the 3.75 blocks to the glass this slope drops the ray by about 0.38, to y = 10.12, so
    // it clears the floor's top at 10 and meets the face looking back south.
    camera.pitch = -0.1f;

    const DebugInfo info =
        gather_debug_info(player, camera, world, atlas, 1234, 5.0f, DrawCounts{3, 8, 1500});
    EXPECT_EQ(debug_lines(info), (std::vector<std::string>{
                                     "Feet 8.50 10.00 17.25",
                                     "On 8 9 17 (stone) in chunk 0 0 1",
                                     "Facing north, yaw 90.0 deg, pitch -5.7 deg",
                                     "Seed 1234",
                                     "Target 8 10 21 (glass), face south",
                                     "Chunks drawn 3 / 8 meshes",
                                     "Vertices drawn 1500",
                                 }));

    // The reach of 5 ends below y = 15.5, where this world holds nothing. Index 4 is the target
    // line, so adding a line before it means changing this index.
    camera.pitch = 1.5f;  // up into the open sky
    EXPECT_EQ(debug_lines(gather_debug_info(player, camera, world, atlas, 1234, 5.0f, {}))[4], "Target none");
}

}  // namespace
}  // namespace vellmora::play_test
