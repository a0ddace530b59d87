// One player update while walking and jumping on a floor, by frame time: a long
// frame moves in more steps (at most 1/60 s each, at most 600 of them).
#include <benchmark/benchmark.h>

#include "camera/camera.h"
#include "play/play_fixtures.h"
#include "player/player.h"

namespace vellmora {
namespace {

void BM_PlayerUpdate(benchmark::State& state) {
    using namespace play_test;
    const Atlas atlas = make_atlas();
    VoxelWorld world(4, 2, 4);
    fill(world, {0, 9, 0}, {63, 9, 63}, STONE);
    Camera camera(853, 480, 0.785f, 0.1f, 100.0f);
    // Nothing is clicked: no edit ever reaches the port.
    struct NoEdits final : EditPort {
        std::optional<BlockId> request(const EditIntent&) override { return std::nullopt; }
    } edits;
    Player player;
    player.handle_key(Key::W, true, 0.0);
    player.handle_key(Key::Space, true, 0.0);
    const auto nanos = static_cast<uint64_t>(state.range(0));
    for (auto _ : state) {
        // Back to the middle, turning, so the walk never ends at the world's edge.
        player.place({32.5f, 10.0f, 32.5f});
        camera.yaw += 0.1f;
        player.update(camera, nanos / 1'000'000'000, static_cast<uint32_t>(nanos % 1'000'000'000), world,
                      atlas, edits);
        benchmark::DoNotOptimize(player.position());
    }
}
// 60 fps (one step), 3 fps (20 steps), a 10 s stall (600 steps).
BENCHMARK(BM_PlayerUpdate)->Arg(16'666'667)->Arg(333'333'333)->Arg(10'000'000'000);

}  // namespace
}  // namespace vellmora
