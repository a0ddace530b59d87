#include "gui/gui.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <utility>

#include <stb/stb_truetype.h>

#include "common/fatal.h"
#include "context/texture.h"
#include "gui/imgui_renderer.h"
#include "resources/resources.h"

namespace vellmora {

namespace {

const ImVec4 SHADOW_COLOR(63.0f / 255.0f, 63.0f / 255.0f, 63.0f / 255.0f, 1.0f);
const ImVec4 TEXT_COLOR(1.0f, 1.0f, 1.0f, 1.0f);
const ImVec4 ALERT_COLOR(1.0f, 0.3f, 0.3f, 1.0f);
// The debug overlay: a plot one pixel per frame of the history, its margin from
// the window's top-right corner, and a dark backdrop that keeps it readable.
constexpr float DEBUG_PLOT_WIDTH = static_cast<float>(FRAME_HISTORY);
constexpr float DEBUG_PLOT_HEIGHT = 48.0f;
constexpr float DEBUG_MARGIN = 12.0f;
constexpr float DEBUG_BACKGROUND_ALPHA = 0.6f;
// ImGui refuses a zero time step; a frame time of 0 is still drawn.
constexpr float MIN_DELTA_TIME = 1e-6f;

// Output only: fixed, undecorated, transparent, never focused or hovered. Not
// auto-resized: ImGui hides an auto-sized window on its first frame to measure
// it, and the first frame should show the labels too.
constexpr ImGuiWindowFlags OVERLAY_FLAGS = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                                           ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoMove |
                                           ImGuiWindowFlags_NoSavedSettings |
                                           ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;

// ImGui's font builder asserts on data it cannot parse; check it first so a bad
// file is an error instead of an abort.
bool is_truetype(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < 12) return false;
    const int offset = stbtt_GetFontOffsetForIndex(bytes.data(), 0);
    if (offset < 0) return false;
    stbtt_fontinfo info;
    return stbtt_InitFont(&info, bytes.data(), offset) != 0;
}

// Glyphmoria first, with ImGui's own font merged behind it for any glyph it lacks.
Status install_fonts(ImFontAtlas& fonts, const std::filesystem::path& root) {
    auto bytes = load_bytes(GUI_FONT_FILE, root);
    if (!bytes) return make_error(std::string("cannot read ") + GUI_FONT_FILE + ": " + bytes.error().message);
    if (!is_truetype(*bytes)) return make_error(std::string(GUI_FONT_FILE) + " is not a TrueType font");

    // The atlas frees the data with ImGui's allocator when it is destroyed.
    void* owned = ImGui::MemAlloc(bytes->size());
    std::memcpy(owned, bytes->data(), bytes->size());
    ImFontConfig glyphmoria;
    glyphmoria.FontDataOwnedByAtlas = true;
    glyphmoria.OversampleH = 1;  // one pixel per point: crisp, pixel-aligned glyphs
    glyphmoria.OversampleV = 1;
    glyphmoria.PixelSnapH = true;
    std::snprintf(glyphmoria.Name, sizeof(glyphmoria.Name), "Glyphmoria");
    ImFont* font =
        fonts.AddFontFromMemoryTTF(owned, static_cast<int>(bytes->size()), GUI_TEXT_SIZE, &glyphmoria);
    if (font == nullptr)
        return make_error(std::string(GUI_FONT_FILE) + " could not be added to the GUI fonts");

    ImFontConfig fallback;
    fallback.MergeMode = true;
    fallback.SizePixels = GUI_TEXT_SIZE;
    if (fonts.AddFontDefault(&fallback) == nullptr) return make_error("the GUI's default font is missing");
    if (!fonts.Build()) return make_error("the GUI font atlas could not be built");
    return Ok{};
}

// An area from `position` to the display's far corner holding the three labels;
// the caller ends it.
void label_area(const char* id, ImVec2 position, const ImVec4& color, const char* const (&lines)[3]) {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos(position, ImGuiCond_Always);
    ImGui::SetNextWindowSize(
        ImVec2(std::max(display.x - position.x, 1.0f), std::max(display.y - position.y, 1.0f)),
        ImGuiCond_Always);
    ImGui::Begin(id, nullptr, OVERLAY_FLAGS);
    ImGui::PushStyleColor(ImGuiCol_Text, color);
    for (const char* line : lines) ImGui::TextUnformatted(line);
    ImGui::PopStyleColor();
}

// One more line in the current area, when there is something to say.
void alert_line(std::string_view alert, const ImVec4& color) {
    if (alert.empty()) return;
    ImGui::PushStyleColor(ImGuiCol_Text, color);
    ImGui::TextUnformatted(alert.data(), alert.data() + alert.size());
    ImGui::PopStyleColor();
}

}  // namespace

// --- Pure parts ---------------------------------------------------------------------

std::string frame_rate_text(uint64_t secs, uint32_t nanos) {
    const float seconds = static_cast<float>(nanos) / 1e9f + static_cast<float>(secs);
    const float rate = std::round(1.0f / seconds);
    // Fixed notation with no precision is the shortest form that reads back as
    // the same float: 60 -> "60", 1e9 -> "1000000000", infinity -> "inf".
    char text[64];
    const auto [end, err] = std::to_chars(text, text + sizeof(text), rate, std::chars_format::fixed);
    if (err != std::errc()) fatal("frame rate does not fit its text buffer");
    return std::string(text, end) + " fps";
}

PixelRect crosshair_rect(uint32_t width, uint32_t height) {
    const float cx = static_cast<float>(width) * 0.5f;
    const float cy = static_cast<float>(height) * 0.5f;
    return {cx - CROSSHAIR_HALF_SIZE, cy - CROSSHAIR_HALF_SIZE, cx + CROSSHAIR_HALF_SIZE,
            cy + CROSSHAIR_HALF_SIZE};
}

const std::string& selected_block_label(const Atlas& atlas, int selected_block) {
    if (selected_block < 0 || static_cast<size_t>(selected_block) >= atlas.block_defs.size()) {
        fatal("selected block " + std::to_string(selected_block) + " is not in the Atlas (" +
              std::to_string(atlas.block_defs.size()) + " blocks)");
    }
    return atlas.block_defs[static_cast<size_t>(selected_block)].name.path;
}

// --- Gui ----------------------------------------------------------------------------

// What a Gui owns: its own ImGui context (destroyed with it), the renderer and
// the crosshair texture registered with that renderer.
struct Gui::State {
    // One queued input for the layer.
    struct Input {
        enum class Kind { Move, Button, Wheel, Key, Text } kind;
        float x = 0, y = 0;  // Move: position; Wheel: x = lines
        int code = 0;        // Button: its index; Key: the GuiKey
        bool down = false;
        std::string text = {};
    };

    ImGuiContext* context = nullptr;
    std::unique_ptr<ImGuiRenderer> renderer;
    ImTextureID crosshair = nullptr;
    std::deque<Input> inputs;
    ImVec2 pointer{-FLT_MAX, -FLT_MAX};
    bool typing = false;

    // Hands the queued input to ImGui up to the first button or key change, so
    // that each change is seen by one frame of its own.
    void feed(ImGuiIO& io) {
        io.MouseWheel = 0.0f;
        while (!inputs.empty()) {
            Input input = std::move(inputs.front());
            inputs.pop_front();
            switch (input.kind) {
                case Input::Kind::Move:
                    pointer = ImVec2(input.x, input.y);
                    break;
                case Input::Kind::Wheel:
                    io.MouseWheel += input.x;
                    break;
                case Input::Kind::Text:
                    io.AddInputCharactersUTF8(input.text.c_str());
                    break;
                case Input::Kind::Button:
                    if (io.MouseDown[input.code] == input.down) break;
                    io.MouseDown[input.code] = input.down;
                    io.MousePos = pointer;
                    return;
                case Input::Kind::Key:
                    if (io.KeysDown[input.code] == input.down) break;
                    io.KeysDown[input.code] = input.down;
                    io.MousePos = pointer;
                    return;
            }
        }
        io.MousePos = pointer;
    }

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        if (context != nullptr) ImGui::DestroyContext(context);
    }
};

Result<Gui> Gui::create(const wgpu::Device& device, const wgpu::Queue& queue,
                        wgpu::TextureFormat color_format, const std::filesystem::path& root) {
    auto state = std::make_unique<State>();
    state->context = ImGui::CreateContext();
    ImGui::SetCurrentContext(state->context);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // nothing is saved
    io.LogFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
    // The editing keys by their own numbers: KeysDown is indexed by GuiKey.
    const std::pair<ImGuiKey_, GuiKey> keys[] = {
        {ImGuiKey_Tab, GuiKey::Tab},
        {ImGuiKey_LeftArrow, GuiKey::Left},
        {ImGuiKey_RightArrow, GuiKey::Right},
        {ImGuiKey_UpArrow, GuiKey::Up},
        {ImGuiKey_DownArrow, GuiKey::Down},
        {ImGuiKey_Home, GuiKey::Home},
        {ImGuiKey_End, GuiKey::End},
        {ImGuiKey_Delete, GuiKey::Delete},
        {ImGuiKey_Backspace, GuiKey::Backspace},
        {ImGuiKey_Enter, GuiKey::Enter},
        {ImGuiKey_A, GuiKey::SelectAll},
    };
    for (const auto& [imgui_key, key] : keys) io.KeyMap[imgui_key] = static_cast<int>(key);
    io.ConfigFlags &= ~(ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad);
    ImGui::GetStyle().WindowBorderSize = 0.0f;
    // The areas' positions are where their text starts: no inner margin.
    ImGui::GetStyle().WindowPadding = ImVec2(0.0f, 0.0f);

    state->renderer = std::make_unique<ImGuiRenderer>(device, color_format);

    if (Status fonts = install_fonts(*io.Fonts, root); !fonts) return fonts.error();
    io.FontDefault = io.Fonts->Fonts[0];
    state->renderer->upload_font_atlas(device, queue, *io.Fonts);

    auto crosshair = load_texture(CROSSHAIR_FILE, device, queue, root);
    if (!crosshair)
        return make_error(std::string("cannot load ") + CROSSHAIR_FILE + ": " + crosshair.error().message);
    state->crosshair = state->renderer->register_texture(device, crosshair->view, wgpu::FilterMode::Nearest);
    return Gui(std::move(state));
}

Gui::Gui(std::unique_ptr<State> state) : state_(std::move(state)) {}
Gui::Gui(Gui&& other) noexcept = default;
Gui& Gui::operator=(Gui&& other) noexcept = default;
Gui::~Gui() = default;

namespace {

void build_overlay(ImTextureID crosshair, uint32_t width, uint32_t height, const std::string& rate,
                   const std::string& block, std::string_view alert) {
    const char* const lines[3] = {VERSION_LABEL, rate.c_str(), block.c_str()};

    // The shadow comes first so it lies underneath the text.
    label_area("gui-shadow", ImVec2(14.0f, 14.0f), SHADOW_COLOR, lines);
    alert_line(alert, SHADOW_COLOR);
    ImGui::End();

    label_area("gui", ImVec2(12.0f, 12.0f), TEXT_COLOR, lines);
    alert_line(alert, ALERT_COLOR);
    // The crosshair belongs to the main area's layer but not to its box.
    const PixelRect r = crosshair_rect(width, height);
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->PushClipRectFullScreen();
    list->AddImage(crosshair, ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f),
                   IM_COL32_WHITE);
    list->PopClipRect();
    ImGui::End();
}

void build_debug_overlay(const DebugOverlay& debug) {
    // Sized from its content before it is shown: an auto-sized ImGui window would
    // be hidden for its first frame.
    const ImGuiStyle& style = ImGui::GetStyle();
    const std::array<std::string, 2> figures = frame_time_figures(*debug.frame_times);
    float text_width = 0.0f;
    for (const std::string& line : debug.lines)
        text_width = std::max(text_width, ImGui::CalcTextSize(line.c_str()).x);
    const float figures_width =
        std::max(ImGui::CalcTextSize(figures[0].c_str()).x, ImGui::CalcTextSize(figures[1].c_str()).x);
    const float plot_row = DEBUG_PLOT_WIDTH + style.ItemSpacing.x + figures_width;
    const float line_height = ImGui::GetTextLineHeightWithSpacing();
    const ImVec2 size(std::max(text_width, plot_row) + 2.0f * style.WindowPadding.x,
                      static_cast<float>(debug.lines.size()) * line_height + DEBUG_PLOT_HEIGHT +
                          2.0f * style.WindowPadding.y);
    const ImVec2 display = ImGui::GetIO().DisplaySize;

    ImGui::SetNextWindowPos(ImVec2(std::max(display.x - size.x - DEBUG_MARGIN, 0.0f), DEBUG_MARGIN),
                            ImGuiCond_Always);
    ImGui::SetNextWindowSize(size, ImGuiCond_Always);
    ImGui::SetNextWindowBgAlpha(DEBUG_BACKGROUND_ALPHA);
    ImGui::Begin("debug", nullptr, OVERLAY_FLAGS & ~ImGuiWindowFlags_NoBackground);
    ImGui::PushStyleColor(ImGuiCol_Text, TEXT_COLOR);
    for (const std::string& line : debug.lines) ImGui::TextUnformatted(line.c_str());

    // The ring holds the oldest sample at oldest() once it is full.
    const FrameTimes& times = *debug.frame_times;
    ImGui::PlotLines("##frame-times", times.ring().data(), static_cast<int>(times.size()),
                     static_cast<int>(times.oldest()), nullptr, 0.0f, FLT_MAX,
                     ImVec2(DEBUG_PLOT_WIDTH, DEBUG_PLOT_HEIGHT));
    ImGui::SameLine();
    ImGui::BeginGroup();
    ImGui::TextUnformatted(figures[0].c_str());
    ImGui::TextUnformatted(figures[1].c_str());
    ImGui::EndGroup();
    ImGui::PopStyleColor();
    ImGui::End();
}

}  // namespace

void Gui::draw(const wgpu::Device& device, const wgpu::Queue& queue, uint32_t width, uint32_t height,
               const wgpu::TextureView& target, const wgpu::CommandEncoder& encoder, int selected_block,
               const Atlas& atlas, uint64_t secs, uint32_t nanos, const DebugOverlay* debug,
               std::string_view alert, const GuiLayer& layer) {
    if (width == 0 || height == 0 || !state_) return;
    ImGui::SetCurrentContext(state_->context);
    ImGuiIO& io = ImGui::GetIO();
    if (!io.Fonts->IsBuilt() || io.Fonts->TexID == nullptr)
        state_->renderer->upload_font_atlas(device, queue, *io.Fonts);

    const std::string rate = frame_rate_text(secs, nanos);
    // No block label while no world is played (joining a server from the start).
    const std::string block =
        selected_block >= 0 ? selected_block_label(atlas, selected_block) : std::string();

    // No input at all: the size is the surface's and the mouse is nowhere.
    io.DisplaySize = ImVec2(static_cast<float>(width), static_cast<float>(height));
    io.DisplayFramebufferScale = ImVec2(1.0f, 1.0f);
    io.DeltaTime = std::max(static_cast<float>(secs) + static_cast<float>(nanos) / 1e9f, MIN_DELTA_TIME);
    if (layer) {
        state_->feed(io);
        io.KeyCtrl = io.KeysDown[static_cast<int>(GuiKey::SelectAll)];  // only select-all needs it
    } else {
        // Without a layer the HUD takes no input at all: the mouse is nowhere.
        state_->inputs.clear();
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        std::fill(std::begin(io.MouseDown), std::end(io.MouseDown), false);
        std::fill(std::begin(io.KeysDown), std::end(io.KeysDown), false);
    }
    ImGui::NewFrame();
    build_overlay(state_->crosshair, width, height, rate, block, alert);
    if (debug != nullptr) build_debug_overlay(*debug);
    if (layer) layer();
    state_->typing = io.WantTextInput;
    ImGui::Render();
    const ImDrawData& data = *ImGui::GetDrawData();

    state_->renderer->prepare(device, queue, data);
    wgpu::RenderPassColorAttachment color;
    color.view = target;
    color.loadOp = wgpu::LoadOp::Load;  // the world drawn by the earlier passes
    color.storeOp = wgpu::StoreOp::Store;
    wgpu::RenderPassDescriptor desc;
    desc.colorAttachmentCount = 1;
    desc.colorAttachments = &color;
    const wgpu::RenderPassEncoder pass = encoder.BeginRenderPass(&desc);
    state_->renderer->render(pass, data, width, height);
    pass.End();
}

void Gui::pointer_moved(float x, float y) {
    state_->inputs.push_back({.kind = State::Input::Kind::Move, .x = x, .y = y});
}

void Gui::pointer_button(int button, bool down) {
    if (button < 0 || button > 2) return;
    state_->inputs.push_back({.kind = State::Input::Kind::Button, .code = button, .down = down});
}

void Gui::pointer_wheel(float lines) {
    state_->inputs.push_back({.kind = State::Input::Kind::Wheel, .x = lines});
}

void Gui::key(GuiKey key, bool down) {
    if (key == GuiKey::Count) return;
    state_->inputs.push_back({.kind = State::Input::Kind::Key, .code = static_cast<int>(key), .down = down});
}

void Gui::text_input(const char* utf8) {
    state_->inputs.push_back({.kind = State::Input::Kind::Text, .text = utf8});
}

bool Gui::typing() const {
    return state_ && state_->typing;
}

}  // namespace vellmora
