/*
 * Builds the GPU context, render passes, HUD, audio and screenshot capture, then draws frames with
 * them. Engine::create makes them in order of dependence, times each stage and returns at the
 * first failure. For a frame, render uploads the world's values, acquires the surface texture,
 * records all passes into one command buffer and presents it. Its FrameResult goes to
 * finish_frame, which runs pending callbacks and configures the surface again where needed. A
 * frame that could not be acquired is thus no error in itself; a lost device is.
 */
#include "engine/engine.h"

#include <spdlog/spdlog.h>
#include <time.h>

#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "pass/chunk/gpu_buffers.h"
#include "pass/line/lines.h"

namespace vellmora {

namespace {

using Clock = std::chrono::steady_clock;

// A GPU object that failed validation during start-up is as fatal as any other
// start-up failure; the device reports it through its error callback.
Status no_gpu_errors(const Context& context, const char* step) {
    // The error count changes only when callbacks run, so without this call a failed creation
    // could go unnoticed until a later step. The count is not reset between steps: the step named
    // in the message is where an error was noticed, and the text is that of the latest one.
    context.instance.ProcessEvents();
    if (context.errors->count == 0) return Ok{};
    return make_error(std::string("GPU error while creating the ") + step + ": " + context.errors->last);
}

// What the chunk pass drew this frame: the meshes left after culling, out of all.
DrawCounts count_drawn(const ChunkPass& pass, size_t meshes) {
    DrawCounts counts{.chunks_drawn = pass.drawn_meshes(), .meshes = meshes, .vertices_drawn = 0};
    // Sums what the pass kept from its last draw, so the frame's chunk draw must be recorded
    // before this is called.
    for (const ChunkPass::DrawItem& item : pass.last_draws()) counts.vertices_drawn += item.count;
    return counts;
}

// A software driver (llvmpipe) turns shaders into machine code only at their
// first draw, and the copy of a presented frame to the window is such a draw too:
// all of it would fall into the first frame. Drawing with the chunk and line
// pipelines into a surface texture and presenting it makes the driver do that now,
// while start-up waits for the world anyway. Their quad and box lie beyond the
// far plane, so the window shows the sky colour alone. The passes are left as made.
void warm_up_passes(const Context& context, const wgpu::TextureView& depth_view, ChunkPass& chunk_pass,
                    LinePass& line_pass) {
    wgpu::SurfaceTexture frame;
    context.surface.GetCurrentTexture(&frame);
    if (frame.status != wgpu::SurfaceGetCurrentTextureStatus::SuccessOptimal &&
        frame.status != wgpu::SurfaceGetCurrentTextureStatus::SuccessSuboptimal)
        return;  // the first frame will do it
    const wgpu::TextureView color = frame.texture.CreateView();

    std::vector<ChunkVertex> quad;
    // Two triangles that cover the full x and y range of clip space. At z = 2 with identity
    // globals they lie past the depth limit of 1, so they pass through the pipelines but leave no
    // pixels.
    const float corners[6][2] = {{-1, -1}, {-1, 1}, {1, 1}, {-1, -1}, {1, 1}, {1, -1}};
    for (const auto& c : corners) quad.push_back({{c[0], c[1], 2.0f}, {0.5f, 0.5f}, 0, 1.0f});
    // Once packed (the arena) and once as it is, for both of the pass's pipelines.
    const std::span<const uint8_t> bytes = {reinterpret_cast<const uint8_t*>(quad.data()),
                                            quad.size() * sizeof(ChunkVertex)};
    VertexArena arena(context.device, context.queue);
    DeviceVertexBufferFactory own(context.device);
    std::vector<ChunkMesh> meshes(2);
    meshes[0].vertex_buffer = arena.create_vertex_buffer("Warm-up quad", bytes);
    meshes[1].vertex_buffer = own.create_vertex_buffer("Warm-up quad", bytes);
    for (ChunkMesh& mesh : meshes) mesh.vertex_count = static_cast<uint32_t>(quad.size());

    // Queue writes take effect before any command buffer submitted after them, so the draws below
    // see these values. Room for both meshes is reserved before their entries are written.
    chunk_pass.write_globals(context.queue, identity_globals());
    chunk_pass.reserve_locals(context.device, meshes.size());
    chunk_pass.write_locals(context.queue, meshes);
    line_pass.write_globals(context.queue, identity_globals());
    const std::vector<Line> lines = box_outline(-0.5f, -0.5f, 2.0f, 1.0f, 1.0f, 0.5f, {0, 0, 0, 0.5f});
    line_pass.set_lines(context.device, lines);

    const wgpu::CommandEncoder encoder = context.device.CreateCommandEncoder();
    chunk_pass.draw(context.device, meshes, color, depth_view, encoder);
    line_pass.draw(color, depth_view, encoder);
    const wgpu::CommandBuffer commands = encoder.Finish();
    context.queue.Submit(1, &commands);
    context.surface.Present();
    bool done = false;
    context.queue.OnSubmittedWorkDone(wgpu::CallbackMode::AllowProcessEvents,
                                      [&done](wgpu::QueueWorkDoneStatus, wgpu::StringView) { done = true; });
    // The callback holds a reference to the local done, so this function must not return before it
    // has run. The wait also keeps the driver's work inside the warm-up's measured time.
    wait_until(context.instance, done);

    // The quads' meshes and buffers end with this function, so the pass must drop what it
    // remembers of them. The globals go back to identity and the box is replaced by an empty list.
    chunk_pass.forget_meshes();
    chunk_pass.write_globals(context.queue, identity_globals());
    line_pass.set_lines(context.device, {});
}

}  // namespace

// An early return releases whatever was built so far through the destructors. The atlas comes by
// rvalue reference and is moved only into the finished Engine, so after a failure the caller still
// owns it. The timings of stages not reached are left as they were.
Result<Engine> Engine::create(const Window& window, const std::filesystem::path& resources_root,
                              std::unique_ptr<const Atlas>&& atlas, DataFolder data, Settings settings,
                              StartupTimings& timings) {
    Clock::time_point step = Clock::now();
    const Size size = window.drawable_size();
    Result<NativeWindow> native = window.native();
    if (!native) return native.error();
    Result<Context> context = create_context(native.value(), size.width, size.height);
    if (!context) return context.error();
    // Sized from the surface's configuration, because the colour and depth attachments of one
    // render pass must have the same size.
    Texture depth_texture =
        create_depth_texture(context->device, context->config.width, context->config.height, "Depth texture");
    spdlog::info("Adapter: {}", context->adapter_name);
    timings.context = milliseconds_since(step);

    step = Clock::now();
    const uint32_t max_layers = max_texture_array_layers(context->device);
    // Checked before the chunk pass is created from the atlas, so that too many block textures end
    // start-up with an error about the layers instead of a GPU validation message.
    if (Status fits = check_texture_layers(*atlas, max_layers); !fits) return fits.error();
    spdlog::info("Block textures: {} of {} texture array layers", atlas->texture_count, max_layers);
    ChunkPass chunk_pass = ChunkPass::create(context->device, context->queue, context->config.format, *atlas);
    LinePass line_pass = LinePass::create(context->device, context->config.format);
    Result<FigurePass> figure_pass = FigurePass::create(context->device, context->queue,
                                                        context->config.format, chunk_pass, resources_root);
    if (!figure_pass) return figure_pass.error();
    if (Status checked = no_gpu_errors(*context, "render passes"); !checked) return checked.error();
    timings.passes = milliseconds_since(step);

    step = Clock::now();
    // Needs both passes complete, so it follows their error check. The separate check afterwards
    // tells a failure in drawing from one in creating the passes.
    warm_up_passes(context.value(), depth_texture.view, chunk_pass, line_pass);
    if (Status checked = no_gpu_errors(*context, "first draws"); !checked) return checked.error();
    timings.warm_up = milliseconds_since(step);

    step = Clock::now();
    Result<Gui> gui = Gui::create(context->device, context->queue, context->config.format, resources_root);
    if (!gui) return gui.error();
    if (Status checked = no_gpu_errors(*context, "HUD"); !checked) return checked.error();
    timings.gui = milliseconds_since(step);

    step = Clock::now();
    Result<Audio> audio = Audio::create(resources_root);
    if (!audio) return audio.error();
    timings.audio = milliseconds_since(step);

    // The handle is reference counted: this copy is one more reference to the same instance, and
    // the context keeps its own when it is moved into the Engine.
    wgpu::Instance instance = context->instance;
    // Before `data` is moved below: arguments are evaluated in no set order.
    ScreenshotCapture screenshots(std::move(instance), data.screenshots());
    Engine engine(std::move(context.value()), std::move(depth_texture), std::move(atlas),
                  std::move(chunk_pass), std::move(line_pass), std::move(figure_pass.value()),
                  std::move(gui.value()), std::move(audio.value()), std::move(screenshots), std::move(data),
                  std::move(settings));
    // create_context configured the surface with vsync on, so a stored setting of off takes effect
    // only here, as does the stored volume.
    engine.apply_output_settings();
    return engine;
}

// Members are initialised in the order the class declares them, whatever the order of this list.
// show_debug_ reads the member settings_, since the parameter has been moved from by then, so
// settings_ must be declared before it.
Engine::Engine(Context context, Texture depth_texture, std::unique_ptr<const Atlas> atlas,
               ChunkPass chunk_pass, LinePass line_pass, FigurePass figure_pass, Gui gui, Audio audio,
               ScreenshotCapture screenshots, DataFolder data, Settings settings)
    : context_(std::move(context)),
      depth_texture_(std::move(depth_texture)),
      atlas_(std::move(atlas)),
      chunk_pass_(std::move(chunk_pass)),
      line_pass_(std::move(line_pass)),
      figure_pass_(std::move(figure_pass)),
      gui_(std::move(gui)),
      audio_(std::move(audio)),
      screenshots_(std::move(screenshots)),
      data_(std::move(data)),
      settings_(std::move(settings)),
      show_debug_(settings_.show_debug_overlay) {}

void Engine::change_settings(Settings next) {
    // Compared before settings_ is overwritten. A change of volume alone then leaves show_debug_
    // as it is, even where it differs from the setting.
    const bool overlay_changed = next.show_debug_overlay != settings_.show_debug_overlay;
    settings_ = std::move(next);
    apply_output_settings();
    if (overlay_changed) show_debug_ = settings_.show_debug_overlay;
}

float Engine::fovy() const {
    // The factor is pi / 180: a field of view of 70 degrees gives about 1.22 radians.
    return settings_.field_of_view * 0.017453292f;  // degrees to radians
}

void Engine::apply_output_settings() {
    // The setting is a percentage and the mixer takes a fraction: 80 becomes 0.8.
    audio_.set_volume(static_cast<float>(settings_.volume) / 100.0f);
    context_.set_vsync(settings_.vsync);
}

void Engine::forget_meshes() {
    chunk_pass_.forget_meshes();
}

void Engine::resize(uint32_t width, uint32_t height) {
    // Ignoring a zero side keeps the last drawable size in the configuration, and finish_frame
    // relies on that size when it configures the surface again.
    if (!is_drawable_size(width, height)) return;
    context_.resize(width, height);
    // Follows every change of the surface's size, since the passes attach this texture together
    // with the surface's and the two must match.
    depth_texture_ = create_depth_texture(context_.device, width, height, "Depth texture");
}

// A null world means there is nothing to show but the HUD: the chunk pass gets an empty mesh list,
// and figures, lines and debug text are left out. If no surface texture can be acquired, the
// function returns before anything is recorded, so split is filled only for a presented frame.
FrameResult Engine::render(const WorldFrame* world, uint64_t seconds, uint32_t nanoseconds,
                           const GuiLayer& layer, FrameSplit* split) {
    // The world's values go to the GPU whether or not this frame can be drawn:
    // a changed mesh list is written once, and a later frame draws with it.
    const wgpu::Device& device = context_.device;
    const wgpu::Queue& queue = context_.queue;
    if (world != nullptr) {
        chunk_pass_.write_globals(queue, world->globals);
        line_pass_.write_globals(queue, world->globals);
        line_pass_.set_lines(device, world->outline);
        if (world->figures) figure_pass_.set_figures(device, queue, *world->figures);
        // The per-mesh values are uploaded only when the list has changed. Room is reserved first,
        // so that the write has an entry for each mesh.
        if (world->meshes_changed) {
            chunk_pass_.reserve_locals(device, world->meshes.size());
            chunk_pass_.write_locals(queue, world->meshes);
        }
        chunk_pass_.view_starts_open = world->view_starts_open;
    }

    const Clock::time_point acquiring = Clock::now();
    wgpu::SurfaceTexture frame;
    context_.surface.GetCurrentTexture(&frame);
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
    wgpu::CommandEncoder encoder = device.CreateCommandEncoder(&encoder_desc);

    const std::span<const ChunkMesh> meshes = world ? world->meshes : std::span<const ChunkMesh>();
    // Runs even with no meshes, so the view has been through this pass before the HUD is drawn
    // over it. The figures come after it because their draw takes the chunk pass as an argument.
    chunk_pass_.draw(device, meshes, view, depth_texture_.view, encoder);
    if (world && world->figures) figure_pass_.draw(chunk_pass_, view, depth_texture_.view, encoder);
    if (world) line_pass_.draw(view, depth_texture_.view, encoder);
    std::optional<DebugOverlay> debug;
    if (show_debug_ && world && world->debug) {
        // A copy, because the caller's record is const and its draw counts are known only now that
        // the chunk pass has been recorded.
        DebugInfo info = *world->debug;
        info.drawn = count_drawn(chunk_pass_, meshes.size());
        debug = DebugOverlay{debug_lines(info), &frame_times_};
        debug->lines.insert(debug->lines.end(), world->link_lines.begin(), world->link_lines.end());
    }
    // The world's own alert comes first; a saving problem shows only when there is none.
    std::string alert = world ? world->alert : std::string();
    if (alert.empty() && !saving_problem_.empty()) {
        constexpr size_t SHORT = 64;  // fits the HUD's width at the smallest window
        alert = "Worlds cannot be saved: " + saving_problem_;
        // A longer text keeps its first 61 characters and gets three dots, 64 in all.
        if (alert.size() > SHORT) alert = alert.substr(0, SHORT - 3) + "...";
    }
    gui_.draw(device, queue, context_.config.width, context_.config.height, view, encoder,
              world ? world->selected_block : -1, *atlas_, seconds, nanoseconds, debug ? &*debug : nullptr,
              alert, layer);
    // Recorded after the HUD, so a screenshot includes it, and before Finish, which closes the
    // encoder. The surface texture may not be used once it has been presented, so the copy has to
    // be in this command buffer; submitted() follows when the buffer has been handed over.
    screenshots_.record(device, encoder, frame.texture);

    wgpu::CommandBuffer commands = encoder.Finish();
    const Clock::time_point presenting = Clock::now();
    // CPU time of this thread, unlike the wall-clock record time. If record is 8 ms and record_cpu
    // 2 ms, the thread spent about 6 ms waiting or not scheduled.
    const double record_cpu = thread_cpu_ms() - recording_cpu;
    queue.Submit(1, &commands);
    context_.surface.Present();
    screenshots_.submitted();
    if (split != nullptr) {
        split->acquire = std::chrono::duration<double, std::milli>(recording - acquiring).count();
        split->record = std::chrono::duration<double, std::milli>(presenting - recording).count();
        split->present = milliseconds_since(presenting);
        split->record_cpu = record_cpu;
    }
    return FrameResult::Presented;
}

Status Engine::finish_frame(FrameResult result, SurfaceErrorLog& log) {
    // Callbacks (device loss, errors of asynchronous work) arrive through the instance.
    context_.instance.ProcessEvents();
    // Tested before the frame's result, because configuring the surface again cannot help once the
    // device is gone.
    if (!context_.errors->lost.empty())
        return make_error("the GPU device was lost (" + context_.errors->lost + ")");
    switch (result) {
        case FrameResult::Presented:
            // A presented frame arms the error message again, so each run of failed frames is
            // logged once rather than every frame.
            log.reported = false;
            break;
        case FrameResult::Outdated:
        case FrameResult::Lost:
            // The size is unchanged; the call is made for its side effect of configuring the
            // surface again. This frame is skipped, and the next render acquires from the new
            // configuration.
            resize(context_.config.width, context_.config.height);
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

}  // namespace vellmora
