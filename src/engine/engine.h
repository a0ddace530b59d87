// What lives for the whole process: the GPU context and the depth texture, the
// content, the two render passes, the HUD, the sound, screenshots, the data
// folder and the player's settings. Worlds come and go as sessions on top of it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "atlas/atlas.h"
#include "audio/audio.h"
#include "common/result.h"
#include "context/context.h"
#include "debug/debug_view.h"
#include "gui/gui.h"
#include "pass/chunk/chunk_pass.h"
#include "pass/figure/figure_pass.h"
#include "pass/line/line_pass.h"
#include "player/player.h"
#include "screenshot/screenshot.h"
#include "settings/settings.h"
#include "window/window.h"
#include "worlds/worlds.h"

namespace vellmora {

struct Session;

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
    double warm_up = 0;  // the passes' first draws, offscreen
    // On the job pool, alongside the steps after the Atlas: the terrain until its
    // last chunk column, then the chunks' vertex lists still left (meshing starts
    // before the terrain is done); and how long start-up waited for them.
    double generation = 0, meshing = 0, generation_wait = 0;
    double world_file = 0;  // opening and checking the world file, then restoring its edits
};

// Milliseconds of one frame's steps on the main thread, for the info-level frame report.
struct FrameSplit {
    double update = 0;   // the session's update
    double acquire = 0;  // getting the surface texture (may wait for a free image)
    double record = 0;   // encoding the chunk pass, line pass and HUD, up to Finish
    double present = 0;  // queue submit and present
    // CPU time the main thread spent in update and in record: wall time less any
    // time the thread was not running (on a busy machine the two differ widely).
    double update_cpu = 0, record_cpu = 0;
    // The menu's and the settings' own work around the render (building the
    // menu inside the HUD's frame is part of record).
    double menu = 0;
    // On a server: CPU time of the frame's network work (sending, receiving,
    // bringing the server's changes into the world, placing the others), part of update.
    double network_cpu = 0;
};

// The mouse-look settings on the player.
inline void apply_look_settings(const Settings& settings, Player& player) {
    player.sensitivity = DEFAULT_SENSITIVITY * settings.mouse_sensitivity;
    player.invert_look_y = settings.invert_mouse_y;
}

struct Engine {
    Context context;
    Texture depth_texture;
    // On the heap, so that a world being built on another thread can read it
    // while the engine is made and moved.
    std::unique_ptr<const Atlas> atlas;
    ChunkPass chunk_pass;
    LinePass line_pass;
    FigurePass figure_pass;  // the other players on a server
    Gui gui;
    Audio audio;
    ScreenshotCapture screenshots;  // F2, into the data folder
    DataFolder data;
    Settings settings;
    std::string saving_problem;  // why worlds cannot be kept; empty when they can
    bool show_debug = false;     // F3: the debug overlay
    FrameTimes frame_times;      // the overlay's plot, kept while it is hidden too

    // Everything above for `window`, in start-up order; every error is fatal to
    // the caller. The settings' sound volume and vertical sync are applied.
    // `resources_root` is the folder holding "resources" (empty: the working folder).
    // `atlas` is taken only on success: after an error the caller still owns it,
    // so a world being built from it can finish first.
    static Result<Engine> create(const Window& window, const std::filesystem::path& resources_root,
                                 std::unique_ptr<const Atlas>&& atlas, DataFolder data, Settings settings,
                                 StartupTimings& timings);

    // The vertical field of view the settings ask for, in radians.
    float fovy() const;

    // A zero side (minimised window) is ignored; otherwise the surface and the
    // depth texture take the new size (the session's camera follows separately).
    void resize(uint32_t width, uint32_t height);

    // Chunk pass, line pass and HUD (with the debug overlay when shown, then
    // `layer`, the menu) into the surface's current texture, copied for a
    // requested screenshot, then present. `split` receives the acquire, record
    // and present times.
    // Without a session (joining a server before any world) only the sky and
    // the HUD are drawn.
    FrameResult render(Session* session, uint64_t seconds, uint32_t nanoseconds, const GuiLayer& layer = {},
                       FrameSplit* split = nullptr);
    // After the render: delivers the GPU's callbacks, then answers `result`. An
    // outdated or lost surface is configured again at the current size, so the
    // next frame draws; a timeout is a warning; any other surface error is logged
    // once until a frame presents again. An error when the device has been lost:
    // nothing can be drawn any more, and the caller ends the game.
    Status finish_frame(FrameResult result, SurfaceErrorLog& log);

    // The sound volume and vertical sync from the settings, now.
    void apply_output_settings();
    // Lets go of what the chunk pass kept of the meshes of a world being left.
    void forget_meshes();
};

}  // namespace vellmora
