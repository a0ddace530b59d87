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
#include "engine/world_frame.h"
#include "gui/gui.h"
#include "pass/chunk/chunk_pass.h"
#include "pass/figure/figure_pass.h"
#include "pass/line/line_pass.h"
#include "screenshot/screenshot.h"
#include "settings/settings.h"
#include "window/window.h"
#include "worlds/worlds.h"

namespace vellmora {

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

class Engine {
public:
    // Everything for `window`, in start-up order; every error is fatal to the
    // caller. The settings' sound volume and vertical sync are applied.
    // `resources_root` is the folder holding "resources" (empty: the working folder).
    // `atlas` is taken only on success: after an error the caller still owns it,
    // so a world being built from it can finish first.
    static Result<Engine> create(const Window& window, const std::filesystem::path& resources_root,
                                 std::unique_ptr<const Atlas>&& atlas, DataFolder data, Settings settings,
                                 StartupTimings& timings);

    const Atlas& atlas() const { return *atlas_; }
    const Context& context() const { return context_; }
    Context& context() { return context_; }
    uint32_t width() const { return context_.config.width; }
    uint32_t height() const { return context_.config.height; }
    Gui& gui() { return gui_; }
    Audio& audio() { return audio_; }
    const DataFolder& data() const { return data_; }
    const Settings& settings() const { return settings_; }
    // The settings take `next` at once: the sound volume, vertical sync and the
    // debug overlay's start value among them.
    void change_settings(Settings next);
    // Why worlds cannot be kept; empty when they can.
    const std::string& saving_problem() const { return saving_problem_; }
    void set_saving_problem(std::string problem) { saving_problem_ = std::move(problem); }

    bool showing_debug() const { return show_debug_; }
    void toggle_debug() { show_debug_ = !show_debug_; }
    void request_screenshot() { screenshots_.request(); }
    // A frame's length for the overlay's plot, kept while it is hidden too.
    void add_frame_time(float ms) { frame_times_.add(ms); }

    // The vertical field of view the settings ask for, in radians.
    float fovy() const;

    // A zero side (minimised window) is ignored; otherwise the surface and the
    // depth texture take the new size (the session's camera follows separately).
    void resize(uint32_t width, uint32_t height);

    // `world` (the chunk pass, the other players, the outline), then the HUD
    // (with the debug overlay when shown, then `layer`, the menu) into the
    // surface's current texture, copied for a requested screenshot, then
    // present. `split` receives the acquire, record and present times.
    // Without a world (joining a server, or while one is built) only the sky
    // and the HUD are drawn.
    FrameResult render(const WorldFrame* world, uint64_t seconds, uint32_t nanoseconds,
                       const GuiLayer& layer = {}, FrameSplit* split = nullptr);
    // After the render: delivers the GPU's callbacks, then answers `result`. An
    // outdated or lost surface is configured again at the current size, so the
    // next frame draws; a timeout is a warning; any other surface error is logged
    // once until a frame presents again. An error when the device has been lost:
    // nothing can be drawn any more, and the caller ends the game.
    Status finish_frame(FrameResult result, SurfaceErrorLog& log);

    // Lets go of what the chunk pass kept of the meshes of a world being left.
    void forget_meshes();

private:
    Engine(Context context, Texture depth_texture, std::unique_ptr<const Atlas> atlas, ChunkPass chunk_pass,
           LinePass line_pass, FigurePass figure_pass, Gui gui, Audio audio, ScreenshotCapture screenshots,
           DataFolder data, Settings settings);
    // The sound volume and vertical sync from the settings, now.
    void apply_output_settings();

    Context context_;
    Texture depth_texture_;
    // On the heap, so that a world being built on another thread can read it
    // while the engine is made and moved.
    std::unique_ptr<const Atlas> atlas_;
    ChunkPass chunk_pass_;
    LinePass line_pass_;
    FigurePass figure_pass_;  // the other players on a server
    Gui gui_;
    Audio audio_;
    ScreenshotCapture screenshots_;  // F2, into the data folder
    DataFolder data_;
    Settings settings_;
    std::string saving_problem_;
    bool show_debug_ = false;  // F3: the debug overlay
    FrameTimes frame_times_;
};

}  // namespace vellmora
