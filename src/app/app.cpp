#include "app/app.h"

#include <SDL2/SDL.h>
#include <spdlog/cfg/helpers.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/fatal.h"
#include "common/heap.h"
#include "common/paths.h"
#include "generator/generator.h"
#include "generator/noise.h"
#include "input/input.h"
#include "pass/line/lines.h"
#include "store/player_state.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>
#endif

namespace vellmora {

namespace {

using Clock = std::chrono::steady_clock;

double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time so far (user and system), in ms: of every thread of the process with
// CLOCK_PROCESS_CPUTIME_ID, of the calling one with CLOCK_THREAD_CPUTIME_ID
// (both also served on Windows by mingw's POSIX threads layer).
double cpu_time_ms(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double thread_cpu_ms() {
    return cpu_time_ms(CLOCK_THREAD_CPUTIME_ID);
}

// A GPU object that failed validation during start-up is as fatal as any other
// start-up failure; the device reports it through its error callback.
Status no_gpu_errors(const Context& context, const char* step) {
    context.instance.ProcessEvents();
    if (context.errors->count == 0) return Ok{};
    return make_error(std::string("GPU error while creating the ") + step + ": " + context.errors->last);
}

// Outline colour: premultiplied black at half opacity darkens what lies under it.
constexpr glm::vec4 OUTLINE_COLOUR{0.0f, 0.0f, 0.0f, 0.5f};

// The HUD's line while the world file cannot be written (the whole cause is on stderr).
std::string save_alert(const std::optional<WorldStore>& store) {
    constexpr size_t SHORT = 56;
    if (!store || store->write_problem().empty()) return {};
    std::string alert = "World not saved: " + store->write_problem();
    if (alert.size() > SHORT) alert = alert.substr(0, SHORT - 3) + "...";
    return alert;
}

// The --world file, opened before the window so that a refused file stops the
// game with one line and no window.
WorldStore open_world_store(const std::string& path, std::optional<uint64_t> seed) {
    const std::filesystem::path file(std::u8string(path.begin(), path.end()));  // the option is UTF-8
    Result<WorldStore> store =
        WorldStore::open(file, {WORLD_WIDTH, WORLD_HEIGHT, WORLD_DEPTH}, seed, std::cerr);
    if (!store) fatal(store.error().message, store.error().exit_status);
    return std::move(store.value());
}

// What the chunk pass drew this frame: the meshes left after culling, out of all.
DrawCounts count_drawn(const ChunkPass& pass, size_t meshes) {
    DrawCounts counts{.chunks_drawn = pass.drawn_meshes(), .meshes = meshes, .vertices_drawn = 0};
    for (const ChunkPass::DrawItem& item : pass.last_draws()) counts.vertices_drawn += item.count;
    return counts;
}

}  // namespace

// --- Logger ----------------------------------------------------------------------------------

void install_logger() {
    spdlog::drop("vellmora");  // installing again replaces it
    auto logger = spdlog::stderr_logger_mt("vellmora");
    spdlog::set_default_logger(logger);
    spdlog::set_level(spdlog::level::err);
    if (const char* levels = std::getenv(LOG_LEVEL_VARIABLE); levels != nullptr && *levels != '\0') {
        spdlog::cfg::helpers::load_levels(levels);
    }
}

FrameTime split_duration(Clock::duration d) {
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    if (nanos <= 0) return {0, 0};
    return {static_cast<uint64_t>(nanos / 1'000'000'000), static_cast<uint32_t>(nanos % 1'000'000'000)};
}

// --- Start-up ----------------------------------------------------------------------------------

Result<AppState> AppState::create(const Window& window, uint64_t seed, StartupTimings& timings) {
    // The Atlas first: the terrain needs it and nothing from the GPU.
    Clock::time_point step = Clock::now();
    Atlas atlas;
    if (Status loaded = atlas.load({}, std::cout); !loaded) return loaded.error();
    timings.atlas = milliseconds_since(step);

    // The terrain is generated on a second thread while the GPU, the passes, the
    // HUD and the sound are set up; it reads only the Atlas and the seed, so the
    // world is the same bytes as if this thread had made it.
    VoxelWorld world(WORLD_WIDTH, WORLD_HEIGHT, WORLD_DEPTH);
    WorldMeshes world_meshes(world, atlas);
    world_meshes.keep_lists = false;  // the GPU's copy is the one drawn
    spdlog::info("World seed: {}", seed);
    Status generated = Ok{};
    std::jthread generator([&world, &world_meshes, &atlas, &generated, &timings, seed] {
        Clock::time_point start = Clock::now();
        SplitMix64 seeds(seed);
        generated = generate_terrain(world, atlas, seeds);
        timings.generation = milliseconds_since(start);
        // The first world update then only uploads, into memory touched here.
        start = Clock::now();
        if (generated) {
            mesh_ahead(world, world_meshes, atlas);
            prefault_heap(world_meshes.ready_bytes(world) * 9 / 8);
        }
        timings.meshing = milliseconds_since(start);
    });

    step = Clock::now();
    const Size size = window.drawable_size();
    Result<NativeWindow> native = window.native();
    if (!native) return native.error();
    Result<Context> context = create_context(native.value(), size.width, size.height);
    if (!context) return context.error();
    Texture depth_texture =
        create_depth_texture(context->device, context->config.width, context->config.height, "Depth texture");
    spdlog::info("Adapter: {}", context->adapter_name);
    timings.context = milliseconds_since(step);

    step = Clock::now();
    const uint32_t max_layers = max_texture_array_layers(context->device);
    if (Status fits = check_texture_layers(atlas, max_layers); !fits) return fits.error();
    spdlog::info("Block textures: {} of {} texture array layers", atlas.texture_count, max_layers);
    ChunkPass chunk_pass = ChunkPass::create(context->device, context->queue, context->config.format, atlas);
    LinePass line_pass = LinePass::create(context->device, context->config.format);
    if (Status checked = no_gpu_errors(*context, "render passes"); !checked) return checked.error();
    timings.passes = milliseconds_since(step);

    step = Clock::now();
    Result<Gui> gui = Gui::create(context->device, context->queue, context->config.format);
    if (!gui) return gui.error();
    if (Status checked = no_gpu_errors(*context, "HUD"); !checked) return checked.error();
    timings.gui = milliseconds_since(step);

    Camera camera(context->config.width, context->config.height, CAMERA_FOVY, CAMERA_ZNEAR, CAMERA_ZFAR);

    step = Clock::now();
    Result<Audio> audio = Audio::create({});
    if (!audio) return audio.error();
    timings.audio = milliseconds_since(step);

    step = Clock::now();
    generator.join();
    timings.generation_wait = milliseconds_since(step);
    if (!generated) return generated.error();

    step = Clock::now();
    Player player(DEFAULT_FLY_SPEED, DEFAULT_SENSITIVITY, static_cast<int32_t>(atlas.block_count()));
    if (Status spawned = player.spawn(world); !spawned) return spawned.error();
    timings.player = milliseconds_since(step);
    // The camera already holds its start eye, yaw and pitch from its construction.

    VertexArena vertex_buffers(context->device, context->queue);
    wgpu::Instance instance = context->instance;
    return AppState{
        .context = std::move(context.value()),
        .depth_texture = std::move(depth_texture),
        .atlas = std::move(atlas),
        .chunk_pass = std::move(chunk_pass),
        .line_pass = std::move(line_pass),
        .gui = std::move(gui.value()),
        .camera = camera,
        .audio = std::move(audio.value()),
        .world = std::move(world),
        .vertex_buffers = std::move(vertex_buffers),
        .world_meshes = std::move(world_meshes),
        .player = std::move(player),
        .seed = seed,
        .screenshots = ScreenshotCapture(std::move(instance), SCREENSHOT_FOLDER),
        .show_debug = false,
        .frame_times = {},
        .world_store = std::nullopt,
    };
}

// --- The world file ----------------------------------------------------------------------------

void AppState::restore_from(WorldStore store) {
    const Clock::time_point start = Clock::now();
    const RestoreReport report = store.restore(world, atlas);
    if (const std::optional<PlayerState> stored = store.stored_player(atlas)) {
        apply_player_state(*stored, player, camera);
    } else if (report.stored_changes > 0) {
        (void)player.spawn(world);  // on the edited ground; a miss keeps the generated spawn
    }
    spdlog::info("World file {}: {}seed {}, {} stored changes ({:.1f} ms)", path_to_utf8(store.path()),
                 store.created() ? "new, " : "", store.seed(), report.stored_changes,
                 milliseconds_since(start));
    if (const std::string missing = describe_missing_types(report); !missing.empty())
        std::fprintf(stderr, "vellmora: %s: %s\n", path_to_utf8(store.path()).c_str(), missing.c_str());
    world_store = std::move(store);
}

void AppState::close_world_store() {
    if (!world_store) return;
    if (Status closed = world_store->close(world, atlas, player_state(player, camera)); !closed)
        std::fprintf(stderr, "vellmora: the world's last changes were not saved: %s\n",
                     closed.error().message.c_str());
    world_store.reset();
}

// --- The frame -------------------------------------------------------------------------------

void AppState::resize(uint32_t width, uint32_t height) {
    if (!is_drawable_size(width, height)) return;
    context.resize(width, height);
    depth_texture = create_depth_texture(context.device, width, height, "Depth texture");
    camera.resize(width, height);
}

void AppState::update(uint64_t seconds, uint32_t nanoseconds, const CameraPose* scripted) {
    // The listener hears from where the previous frame left the camera.
    audio.update_listener(camera.eye, look_direction(camera));

    if (scripted != nullptr) {
        apply_pose(camera, *scripted);
    } else {
        player.update(camera, seconds, nanoseconds, world, atlas, audio);
    }
    // The frame's edits are saved before the world update forgets which cells changed.
    if (world_store) world_store->save_frame(world, atlas, player_state(player, camera), Clock::now());

    const uint32_t width = context.config.width, height = context.config.height;
    chunk_pass.write_globals(context.queue, compute_globals(camera, width, height));
    line_pass.write_globals(context.queue, compute_globals(camera, width, height));

    std::vector<Line> lines;
    if (std::optional<RayHit> hit = raycast(world, camera.eye, look_direction(camera), REACH)) {
        lines = box_outline(float(hit->cell.x), float(hit->cell.y), float(hit->cell.z), 1.0f, 1.0f, 1.0f,
                            OUTLINE_COLOUR);
    }
    line_pass.set_lines(context.device, lines);

    if (vellmora::update(world, world_meshes, vertex_buffers, atlas)) {
        chunk_pass.reserve_locals(context.device, world_meshes.meshes.size());
        chunk_pass.write_locals(context.queue, world_meshes.meshes);
    }
}

FrameResult AppState::render(uint64_t seconds, uint32_t nanoseconds, FrameSplit* split) {
    const Clock::time_point acquiring = Clock::now();
    wgpu::SurfaceTexture frame;
    context.surface.GetCurrentTexture(&frame);
    switch (frame.status) {
        case wgpu::SurfaceGetCurrentTextureStatus::SuccessOptimal:
        case wgpu::SurfaceGetCurrentTextureStatus::SuccessSuboptimal:
            break;
        case wgpu::SurfaceGetCurrentTextureStatus::Timeout:
            return FrameResult::Timeout;
        case wgpu::SurfaceGetCurrentTextureStatus::Outdated:
            return FrameResult::Outdated;
        case wgpu::SurfaceGetCurrentTextureStatus::Lost:
            return FrameResult::Lost;
        default:
            return FrameResult::Error;
    }

    const Clock::time_point recording = Clock::now();
    const double recording_cpu = thread_cpu_ms();
    wgpu::TextureView view = frame.texture.CreateView();
    wgpu::CommandEncoderDescriptor encoder_desc{.label = "Render Encoder"};
    wgpu::CommandEncoder encoder = context.device.CreateCommandEncoder(&encoder_desc);

    chunk_pass.draw(context.device, world_meshes.meshes, view, depth_texture.view, encoder);
    line_pass.draw(view, depth_texture.view, encoder);
    std::optional<DebugOverlay> debug;
    if (show_debug) {
        const DebugInfo info = gather_debug_info(player, camera, world, atlas, seed, REACH,
                                                 count_drawn(chunk_pass, world_meshes.meshes.size()));
        debug = DebugOverlay{debug_lines(info), &frame_times};
    }
    gui.draw(context.device, context.queue, context.config.width, context.config.height, view, encoder,
             player.selected_block, atlas, seconds, nanoseconds, debug ? &*debug : nullptr,
             save_alert(world_store));
    screenshots.record(context.device, encoder, frame.texture);

    wgpu::CommandBuffer commands = encoder.Finish();
    const Clock::time_point presenting = Clock::now();
    const double record_cpu = thread_cpu_ms() - recording_cpu;
    context.queue.Submit(1, &commands);
    context.surface.Present();
    screenshots.submitted();
    if (split != nullptr) {
        split->acquire = std::chrono::duration<double, std::milli>(recording - acquiring).count();
        split->record = std::chrono::duration<double, std::milli>(presenting - recording).count();
        split->present = milliseconds_since(presenting);
        split->record_cpu = record_cpu;
    }
    return FrameResult::Presented;
}

Status AppState::finish_frame(FrameResult result, SurfaceErrorLog& log) {
    // Callbacks (device loss, errors of asynchronous work) arrive through the instance.
    context.instance.ProcessEvents();
    if (!context.errors->lost.empty())
        return make_error("the GPU device was lost (" + context.errors->lost + ")");
    switch (result) {
        case FrameResult::Presented:
            log.reported = false;
            break;
        case FrameResult::Outdated:
        case FrameResult::Lost:
            resize(context.config.width, context.config.height);
            break;
        case FrameResult::Timeout:
            spdlog::warn("Surface timeout");  // the default logger is "vellmora"
            break;
        case FrameResult::Error:
            if (!log.reported) {
                spdlog::error(
                    "The frame's surface texture could not be acquired; frames are skipped until it can");
                log.reported = true;
            }
            break;
    }
    return Ok{};
}

// --- The loop --------------------------------------------------------------------------------

namespace {

struct FrameLoop {
    Window window;
    AppState app;
    InputState input;
    KeyTimes key_times;
    Clock::time_point last_frame;
    SurfaceErrorLog surface_errors;
    bool running = true;

    void apply(CursorChange change) {
        if (change != CursorChange::None) window.set_cursor_captured(change == CursorChange::Capture);
    }

    void run(GameCommand command) {
        switch (command) {
            case GameCommand::Screenshot:
                app.screenshots.request();
                break;
            case GameCommand::ToggleDebugOverlay:
                app.show_debug = !app.show_debug;
                break;
            case GameCommand::ToggleFullscreen:
                // The new size arrives as a size-changed event like any resize.
                if (Status toggled = window.toggle_fullscreen(); !toggled)
                    spdlog::error("{}", toggled.error().message);
                break;
        }
    }

    void handle(const SDL_Event& event) {
        const uint32_t game_window = window.id();
        key_times.observe(event);
        switch (event.type) {
            case SDL_QUIT:
                running = false;
                break;
            case SDL_WINDOWEVENT:
                if (event.window.windowID != game_window) break;
                if (event.window.event == SDL_WINDOWEVENT_CLOSE) running = false;
                if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                    event.window.event == SDL_WINDOWEVENT_DISPLAY_CHANGED) {
                    // The event carries logical units; the surface wants physical pixels.
                    const Size size = window.drawable_size();
                    app.resize(size.width, size.height);
                }
                break;
            case SDL_KEYDOWN:
            case SDL_KEYUP:
                if (event.key.windowID != game_window) break;
                if (std::optional<Key> key = translate_key(event.key.keysym.sym)) {
                    const bool pressed = event.type == SDL_KEYDOWN;
                    if (std::optional<GameCommand> command =
                            game_command(*key, pressed, event.key.repeat != 0))
                        run(*command);
                    apply(route_key(input, app.player, *key, pressed, key_times.seconds(event)));
                }
                break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                if (event.button.windowID != game_window) break;
                apply(route_button(input, app.player, translate_button(event.button.button),
                                   event.type == SDL_MOUSEBUTTONDOWN));
                break;
            case SDL_MOUSEWHEEL:
                if (event.wheel.windowID != game_window) break;
                route_wheel(input, app.player, WheelLines{event.wheel.preciseX, event.wheel.preciseY},
                            event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED);
                break;
            case SDL_MOUSEMOTION:
                // In relative mode these are the device's raw counts, not cursor positions.
                if (SDL_GetRelativeMouseMode() == SDL_TRUE)
                    route_motion(input, event.motion.xrel, event.motion.yrel);
                break;
            default:
                break;
        }
    }

    // One frame; `split` receives where its time went. With `scripted` the
    // camera flies that pose instead of following the player.
    void redraw(FrameSplit& split, const CameraPose* scripted = nullptr) {
        const Clock::time_point now = Clock::now();
        const FrameTime dt = split_duration(now - last_frame);
        app.frame_times.add(std::chrono::duration<float, std::milli>(now - last_frame).count());
        last_frame = now;

        const double update_cpu = thread_cpu_ms();
        hand_over_motion(input, app.player);
        app.update(dt.seconds, dt.nanoseconds, scripted);
        clear_motion(input);
        split.update = milliseconds_since(now);
        split.update_cpu = thread_cpu_ms() - update_cpu;

        const FrameResult result = app.render(dt.seconds, dt.nanoseconds, &split);
        // A lost device would leave a frozen window: end the game instead.
        if (Status finished = app.finish_frame(result, surface_errors); !finished) {
            fatal(finished.error().message);
        }
    }
};

// --- Frame report --------------------------------------------------------------------------------

// Peak resident set size in MB: the kernel's VmHWM line on Linux (read into a
// fixed buffer: called during the frame loop), the peak working set on Windows; a
// negative value where neither is available.
double peak_rss_mb() {
#ifdef _WIN32
    PROCESS_MEMORY_COUNTERS counters{};
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return -1;
    return static_cast<double>(counters.PeakWorkingSetSize) / (1024.0 * 1024.0);
#else
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return -1;
    char line[256];
    double mb = -1;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, "VmHWM:", 6) == 0) {
            mb = static_cast<double>(std::strtoull(line + 6, nullptr, 10)) / 1024.0;  // given in kB
            break;
        }
    }
    std::fclose(status);
    return mb;
#endif
}

void log_peak_rss() {
    spdlog::info("Peak RSS {:.1f} MB", peak_rss_mb());
}

// Collects each frame's split and, every REPORT_PERIOD, logs the medians at
// info level. Storage is fixed, so a frame allocates nothing.
class FrameReport {
public:
    explicit FrameReport(Clock::time_point start) : since_(start) {}

    // Drops the samples so far; the next period starts at `now`.
    void restart(Clock::time_point now) {
        count_ = 0;
        since_ = now;
    }

    void add(const FrameSplit& split, Clock::time_point now) {
        if (!spdlog::should_log(spdlog::level::info)) return;
        update_[count_] = split.update;
        record_[count_] = split.record;
        work_[count_] = split.update + split.record;
        acquire_[count_] = split.acquire;
        present_[count_] = split.present;
        ++count_;
        if (count_ < CAPACITY && now - since_ < REPORT_PERIOD) return;
        spdlog::info(
            "frame cpu: update {:.3f} ms, record {:.3f} ms, update+record {:.3f} ms, submit+present {:.3f} "
            "ms, "
            "acquire {:.3f} ms (median over {} frames in {:.1f} s); peak RSS {:.1f} MB",
            median(update_), median(record_), median(work_), median(present_), median(acquire_), count_,
            std::chrono::duration<double>(now - since_).count(), peak_rss_mb());
        restart(now);
    }

private:
    static constexpr size_t CAPACITY = 4096;
    static constexpr Clock::duration REPORT_PERIOD = std::chrono::seconds(5);
    using Samples = std::array<double, CAPACITY>;

    // Reorders the first count_ samples.
    double median(Samples& samples) const {
        const auto middle = samples.begin() + count_ / 2;
        std::nth_element(samples.begin(), middle, samples.begin() + count_);
        return *middle;
    }

    Samples update_{}, record_{}, work_{}, acquire_{}, present_{};
    size_t count_ = 0;
    Clock::time_point since_;
};

// Logs the start-up split and the first frame's; returns the milliseconds from
// process start to the first frame presented.
double log_first_frame(const StartupTimings& timings, double startup_ms, const FrameSplit& split,
                       Clock::time_point process_start) {
    spdlog::info(
        "Start-up (ms): window {:.1f}, atlas {:.1f}, context {:.1f}, passes {:.1f}, gui {:.1f}, audio "
        "{:.1f}, "
        "alongside them generation {:.1f} and meshing {:.1f} (then waited {:.1f}), player {:.1f}, world "
        "file {:.1f}, total {:.1f}; "
        "first update {:.1f}, first render {:.1f} (acquire {:.1f}, record {:.1f}, submit+present {:.1f})",
        timings.window, timings.atlas, timings.context, timings.passes, timings.gui, timings.audio,
        timings.generation, timings.meshing, timings.generation_wait, timings.player, timings.world_file,
        startup_ms, split.update, split.acquire + split.record + split.present, split.acquire, split.record,
        split.present);
    const double first_frame_ms = milliseconds_since(process_start);
    spdlog::info("First frame presented {:.1f} ms after process start", first_frame_ms);
    return first_frame_ms;
}

// --- Timedemo --------------------------------------------------------------------------------

// Flies the timedemo path for TIMEDEMO_FRAMES frames after the first one and
// prints the report line on stdout. Closing the window stops it without a report.
int run_timedemo(FrameLoop& loop, const StartupTimings& timings, double startup_ms,
                 Clock::time_point process_start, uint64_t seed) {
    const glm::vec3 spawn_eye = loop.app.player.position + glm::vec3(0.0f, EYE_HEIGHT, 0.0f);
    std::vector<double> frame_ms, cpu_ms;
    frame_ms.reserve(TIMEDEMO_FRAMES);
    cpu_ms.reserve(TIMEDEMO_FRAMES);
    double first_frame_ms = 0, cpu_at_start = 0, main_cpu_at_start = 0;
    // Frame 0 meshes the whole world; it is the first-frame figure, not a sample.
    for (uint32_t frame = 0; frame <= TIMEDEMO_FRAMES; ++frame) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) loop.handle(event);
        if (!loop.running) return 0;

        const CameraPose pose = timedemo_pose(frame > 0 ? frame - 1 : 0, TIMEDEMO_FRAMES, spawn_eye);
        FrameSplit split;
        const Clock::time_point start = Clock::now();
        loop.redraw(split, &pose);
        if (frame == 0) {
            first_frame_ms = log_first_frame(timings, startup_ms, split, process_start);
            cpu_at_start = cpu_time_ms(CLOCK_PROCESS_CPUTIME_ID);
            main_cpu_at_start = thread_cpu_ms();
            continue;
        }
        frame_ms.push_back(milliseconds_since(start));
        cpu_ms.push_back(split.update_cpu + split.record_cpu);
    }
    // All threads, the driver's rasteriser included: steadier than wall time on a busy machine.
    spdlog::info("Timedemo: CPU {:.2f} ms per frame, {:.2f} ms of it on the main thread",
                 (cpu_time_ms(CLOCK_PROCESS_CPUTIME_ID) - cpu_at_start) / TIMEDEMO_FRAMES,
                 (thread_cpu_ms() - main_cpu_at_start) / TIMEDEMO_FRAMES);
    const TimedemoReport report{
        .frames = TIMEDEMO_FRAMES,
        .width = loop.app.context.config.width,
        .height = loop.app.context.config.height,
        .seed = seed,
        .frame_ms = percentiles(frame_ms),
        .cpu_median_ms = percentiles(cpu_ms).median,
        .first_frame_ms = first_frame_ms,
        .peak_rss_mb = peak_rss_mb(),
    };
    std::printf("%s\n", format_report(report).c_str());
    std::fflush(stdout);
    return 0;
}

}  // namespace

int run(Clock::time_point process_start, const Options& options) {
    prepare_heap();
    StartupTimings timings;
    std::optional<WorldStore> world_store;
    Clock::time_point step = Clock::now();
    if (options.world) world_store = open_world_store(*options.world, options.seed);
    timings.world_file = milliseconds_since(step);
    Result<Window> window = Window::create(WINDOW_TITLE, WINDOW_WIDTH, WINDOW_HEIGHT);
    if (!window) fatal(window.error().message);
    timings.window = milliseconds_since(process_start);

    // The timedemo flies over the same world every time unless told otherwise.
    const uint64_t seed = world_store        ? world_store->seed()
                          : options.seed     ? *options.seed
                          : options.timedemo ? TIMEDEMO_SEED
                                             : seed_from_os();
    Result<AppState> app = AppState::create(window.value(), seed, timings);
    if (!app) fatal(app.error().message);
    step = Clock::now();
    if (world_store) app->restore_from(std::move(*world_store));
    timings.world_file += milliseconds_since(step);

    const KeyTimes key_times(window.value());
    FrameLoop loop{.window = std::move(window.value()),
                   .app = std::move(app.value()),
                   .input = {},
                   .key_times = key_times,
                   .last_frame = Clock::now(),
                   .surface_errors = {}};
    const double startup_ms = milliseconds_since(process_start);
    if (options.timedemo) {
        const int status = run_timedemo(loop, timings, startup_ms, process_start, seed);
        loop.app.close_world_store();
        return status;
    }

    // The first update meshes and uploads the whole world: it is timed on its own.
    FrameSplit split;
    bool first_frame = true;
    FrameReport report(Clock::now());
    while (loop.running) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) loop.handle(event);
        if (!loop.running) break;

        split = {};
        loop.redraw(split);
        if (first_frame) {
            log_first_frame(timings, startup_ms, split, process_start);
            first_frame = false;
            report.restart(Clock::now());
        } else {
            report.add(split, Clock::now());
        }
    }
    loop.app.close_world_store();
    log_peak_rss();
    return 0;
}

}  // namespace vellmora
