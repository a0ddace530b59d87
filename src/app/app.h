// The game's spine: the logger, the start-up sequence that builds every
// subsystem in a fixed order, and the frame loop that turns window events into
// input, updates and rendered frames.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "atlas/atlas.h"
#include "audio/audio.h"
#include "camera/camera.h"
#include "common/result.h"
#include "context/context.h"
#include "debug/debug_view.h"
#include "gui/gui.h"
#include "options/options.h"
#include "pass/chunk/chunk_pass.h"
#include "pass/chunk/gpu_buffers.h"
#include "pass/line/line_pass.h"
#include "player/player.h"
#include "screenshot/screenshot.h"
#include "store/store.h"
#include "targeting/targeting.h"
#include "timedemo/timedemo.h"
#include "voxel/voxel.h"
#include "window/window.h"

namespace vellmora {

// Camera lens at start-up.
inline constexpr float CAMERA_FOVY = 0.78539816f;  // pi / 4
inline constexpr float CAMERA_ZNEAR = 0.1f;
inline constexpr float CAMERA_ZFAR = 100.0f;
// Environment variable holding the log level filter ("info", "debug", ...).
inline constexpr const char* LOG_LEVEL_VARIABLE = "VELLMORA_LOG";

// Installs (or replaces) the "vellmora" logger on stderr as the default logger.
// Its level comes from VELLMORA_LOG ("info", "debug", ... or spdlog's
// "logger=level" list); unset or empty, only errors pass.
void install_logger();

// How acquiring the frame's surface texture ended. The GPU API reports out of
// memory and every other failure as one generic Error.
enum class FrameResult { Presented, Timeout, Outdated, Lost, Error };

// Whether the current run of surface errors has been logged: a lasting one is
// reported once, not every frame.
struct SurfaceErrorLog {
    bool reported = false;
};

// Milliseconds spent in each start-up step, for the info-level timing report.
struct StartupTimings {
    double window = 0;  // from process start, SDL initialisation included
    double atlas = 0, context = 0, passes = 0, gui = 0, audio = 0, player = 0;
    // On their own thread, alongside the steps after the Atlas: the terrain, then
    // the chunks' vertex lists (mesh_ahead); and how long start-up waited for them.
    double generation = 0, meshing = 0, generation_wait = 0;
    double world_file = 0;  // --world: opening and checking the file, then restoring its edits
};

// Milliseconds of one frame's steps on the main thread, for the info-level frame report.
struct FrameSplit {
    double update = 0;   // AppState::update
    double acquire = 0;  // getting the surface texture (may wait for a free image)
    double record = 0;   // encoding the chunk pass, line pass and HUD, up to Finish
    double present = 0;  // queue submit and present
    // CPU time the main thread spent in update and in record: wall time less any
    // time the thread was not running (on a busy machine the two differ widely).
    double update_cpu = 0, record_cpu = 0;
};

// Everything start-up builds, in the order it is built; lives until the process ends.
struct AppState {
    Context context;
    Texture depth_texture;
    Atlas atlas;
    ChunkPass chunk_pass;
    LinePass line_pass;
    Gui gui;
    Camera camera;
    Audio audio;
    VoxelWorld world;
    VertexArena vertex_buffers;  // holds the world's chunk meshes on the GPU; outlives them
    WorldMeshes world_meshes;    // the chunk meshes the world update uploads
    Player player;
    uint64_t seed;                          // the terrain's, shown by the debug overlay
    ScreenshotCapture screenshots;          // F2
    bool show_debug = false;                // F3: the debug overlay, off at start
    FrameTimes frame_times;                 // the overlay's plot, kept while it is hidden too
    std::optional<WorldStore> world_store;  // with --world only: where the world is kept

    // The start-up sequence for `window`, generating the terrain from `seed`;
    // every error is fatal to the caller.
    static Result<AppState> create(const Window& window, uint64_t seed, StartupTimings& timings);
    // Puts the world file's edits and player on the freshly built world; from
    // then on every frame's edits are saved into it.
    void restore_from(WorldStore store);
    // The last edits and the player, written at exit; a failure is reported on stderr.
    void close_world_store();

    // A zero side (minimised window) is ignored; otherwise the surface, the
    // depth texture and the camera's aspect take the new size.
    void resize(uint32_t width, uint32_t height);
    // Listener, player, globals, outline, world update, locals. With `scripted`
    // the camera takes that pose instead of following the player (the timedemo).
    void update(uint64_t seconds, uint32_t nanoseconds, const CameraPose* scripted = nullptr);
    // Chunk pass, line pass and HUD (and the debug overlay when shown) into the
    // surface's current texture, copied for a requested screenshot, then
    // present. When `split` is given it receives the acquire, record and present times.
    FrameResult render(uint64_t seconds, uint32_t nanoseconds, FrameSplit* split = nullptr);
    // After the render: delivers the GPU's callbacks, then answers `result`. An
    // outdated or lost surface is configured again at the current size, so the
    // next frame draws; a timeout is a warning; any other surface error is logged
    // once until a frame presents again. An error when the device has been lost:
    // nothing can be drawn any more, and the caller ends the game.
    Status finish_frame(FrameResult result, SurfaceErrorLog& log);
};

// Frame time as whole seconds and nanoseconds.
struct FrameTime {
    uint64_t seconds;
    uint32_t nanoseconds;
};
FrameTime split_duration(std::chrono::steady_clock::duration d);

// The whole program after the logger: window, start-up, frame loop (or the
// timedemo's flight and its report on stdout). Returns the exit status (0 when
// the window is closed or the timedemo is done); start-up failures are fatal.
// `process_start` is taken first thing in main, for the timing report.
int run(std::chrono::steady_clock::time_point process_start, const Options& options);

}  // namespace vellmora
