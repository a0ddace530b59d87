// The chunk pass for the game's generated world on a real device. Recording
// alone (CPU only: the command buffers are finished, never submitted): a camera
// that holds still replays the recorded draws, one that turns records them every
// frame. Drawing: a frame submitted and waited for.
#include <cstdlib>
#include <memory>
#include <sstream>

#include <benchmark/benchmark.h>

#include "camera/camera.h"
#include "camera/frustum.h"
#include "chunk/update.h"
#include "chunk/visibility.h"
#include "context/context.h"
#include "generator/generator.h"
#include "pass/chunk/chunk_pass.h"
#include "pass/chunk/gpu_buffers.h"
#include "player/player.h"

namespace vellmora {
namespace {

constexpr uint32_t WIDTH = 853, HEIGHT = 480;

struct Scene {
    GpuDevice gpu;
    Atlas atlas;
    std::unique_ptr<VoxelWorld> world;
    std::unique_ptr<VertexArena> arena;
    std::unique_ptr<WorldMeshes> meshes;
    ChunkPass pass;
    wgpu::TextureView color, depth;
    glm::vec3 eye{};
};

// Built once per process; nullptr (with the reason in `why`) without a device or content.
Scene* scene(std::string& why) {
    static std::string error;
    static Scene* shared = []() -> Scene* {
        setenv("EGL_PLATFORM", "surfaceless", 0);  // no X server needed
        Result<GpuDevice> gpu = request_gpu_device(create_instance(), nullptr);
        if (!gpu) {
            error = gpu.error().message;
            return nullptr;
        }
        auto* s = new Scene{std::move(gpu.value()), {}, {}, {}, {}, {}, {}, {}, {}};
        std::ostringstream messages;
        if (Status loaded = s->atlas.load(VM_SOURCE_DIR, messages); !loaded) {
            error = loaded.error().message;
            return nullptr;
        }
        s->world = std::make_unique<VoxelWorld>(16, 4, 16);
        SplitMix64 seeds(1);
        if (!generate_terrain(*s->world, s->atlas, seeds)) return nullptr;
        s->arena = std::make_unique<VertexArena>(s->gpu.device, s->gpu.queue);
        s->meshes = std::make_unique<WorldMeshes>(*s->world, s->atlas);
        update(*s->world, *s->meshes, *s->arena, s->atlas);
        const auto format = wgpu::TextureFormat::RGBA8UnormSrgb;
        s->pass = ChunkPass::create(s->gpu.device, s->gpu.queue, format, s->atlas);
        s->pass.reserve_locals(s->gpu.device, s->meshes->meshes.size());
        s->pass.write_locals(s->gpu.queue, s->meshes->meshes);
        wgpu::TextureDescriptor desc;
        desc.size = {WIDTH, HEIGHT, 1};
        desc.format = format;
        desc.usage = wgpu::TextureUsage::RenderAttachment;
        s->color = s->gpu.device.CreateTexture(&desc).CreateView();
        desc.format = DEPTH_FORMAT;
        s->depth = s->gpu.device.CreateTexture(&desc).CreateView();
        Player player;
        if (!player.spawn(*s->world)) return nullptr;
        s->eye = player.position() + glm::vec3(0, EYE_HEIGHT, 0);
        return s;
    }();
    why = error;
    return shared;
}

// Arg: 0 = the camera holds still, 1 = it turns a little every frame.
void BM_RecordChunkPass(benchmark::State& state) {
    std::string why;
    Scene* s = scene(why);
    if (s == nullptr) {
        state.SkipWithError(("no scene: " + why).c_str());
        return;
    }
    const bool turning = state.range(0) != 0;
    Camera camera(WIDTH, HEIGHT, 0.7853982f, 0.1f, 100.0f);
    camera.eye = s->eye;
    camera.yaw = 0.3f;
    size_t frame = 0;
    for (auto _ : state) {
        if (turning) camera.yaw = 0.3f + 0.1f * static_cast<float>(frame % 2);
        s->pass.write_globals(s->gpu.queue, compute_globals(camera, WIDTH, HEIGHT));
        wgpu::CommandEncoder encoder = s->gpu.device.CreateCommandEncoder();
        s->pass.draw(s->gpu.device, s->meshes->meshes, s->color, s->depth, encoder);
        wgpu::CommandBuffer commands = encoder.Finish();
        benchmark::DoNotOptimize(commands);
        ++frame;
    }
    state.counters["meshes"] = static_cast<double>(s->meshes->meshes.size());
    state.counters["drawn"] = static_cast<double>(s->pass.drawn_meshes());
}
BENCHMARK(BM_RecordChunkPass)->ArgName("turning")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A whole frame of the chunk pass on the device, submitted and waited for: with
// a software GPU this is the rasteriser's work. Args: the view (0 = at the spawn,
// 1 = across the world from high up, 2 = down a hillside) and what is left out:
// nothing (0), chunks out of view (1), those and the facing groups that face away (2),
// all that and the chunks behind solid ground (3).
void BM_DrawChunkPass(benchmark::State& state) {
    std::string why;
    Scene* s = scene(why);
    if (s == nullptr) {
        state.SkipWithError(("no scene: " + why).c_str());
        return;
    }
    Camera camera(WIDTH, HEIGHT, 0.7853982f, 0.1f, 100.0f);
    switch (state.range(0)) {
        case 0:
            camera.eye = s->eye;
            camera.yaw = 0.3f;
            break;
        case 1:
            camera.eye = {20.0f, 90.0f, 20.0f};
            camera.yaw = 0.785f;
            camera.pitch = -0.3f;
            break;
        default:
            camera.eye = s->eye + glm::vec3(0, 8, 0);
            camera.yaw = 2.0f;
            camera.pitch = -0.6f;
            break;
    }
    s->pass.cull = state.range(1) >= 1;
    s->pass.skip_facing_away = state.range(1) >= 2;
    s->pass.occlude = state.range(1) >= 3;
    s->pass.write_globals(s->gpu.queue, compute_globals(camera, WIDTH, HEIGHT));
    const ViewStart start = view_start(s->pass.globals.projected_view, s->pass.globals.view);
    s->pass.view_starts_open = !opaque_in_box(*s->world, s->meshes->table(), start.lo, start.hi);
    for (auto _ : state) {
        wgpu::CommandEncoder encoder = s->gpu.device.CreateCommandEncoder();
        s->pass.draw(s->gpu.device, s->meshes->meshes, s->color, s->depth, encoder);
        wgpu::CommandBuffer commands = encoder.Finish();
        s->gpu.queue.Submit(1, &commands);
        bool done = false;
        s->gpu.queue.OnSubmittedWorkDone(wgpu::CallbackMode::AllowProcessEvents,
                                         [&](wgpu::QueueWorkDoneStatus, wgpu::StringView) { done = true; });
        wait_until(s->gpu.instance, done);
    }
    s->pass.cull = true;
    s->pass.skip_facing_away = true;
    s->pass.occlude = true;
    state.counters["drawn"] = static_cast<double>(s->pass.drawn_meshes());
    double vertices = 0;
    for (const ChunkPass::DrawItem& item : s->pass.last_draws()) vertices += item.count;
    state.counters["vertices"] = vertices;
}
BENCHMARK(BM_DrawChunkPass)
    ->ArgNames({"view", "skip"})
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace vellmora
