// The HUD: three labels in the top-left corner (version, frame rate, the block
// the player will place), each over a dark shadow 2 px right and down, and the
// crosshair in the centre. Drawn with Dear ImGui as the frame's last pass; it
// takes no input, so nothing in it can be clicked or focused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <webgpu/webgpu_cpp.h>

#include "atlas/atlas.h"
#include "common/result.h"
#include "debug/debug_view.h"

namespace vellmora {

inline constexpr const char* VERSION_LABEL = "Pre-Alpha 0.2";
inline constexpr const char* GUI_FONT_FILE = "assets/vellmora/fonts/Glyphmoria.ttf";
inline constexpr const char* CROSSHAIR_FILE = "assets/vellmora/textures/crosshair.png";
inline constexpr float GUI_TEXT_SIZE = 16.0f;  // pixels
inline constexpr float CROSSHAIR_HALF_SIZE = 16.0f;

// "<rate> fps", rate = 1 / frame time rounded half away from zero, in the
// shortest decimal form of that float: 16.6 ms -> "60 fps", 0 -> "inf fps".
std::string frame_rate_text(uint64_t secs, uint32_t nanos);

struct PixelRect {
    float x0, y0, x1, y1;
    bool operator==(const PixelRect&) const = default;
};

// The crosshair's square: the surface centre +- 16 px (944,524)-(976,556) on 1920x1080.
PixelRect crosshair_rect(uint32_t width, uint32_t height);

// The selected block's name without its namespace; fatal for an id the Atlas
// does not hold.
const std::string& selected_block_label(const Atlas& atlas, int selected_block);

// Keys a text field edits with, beside the text itself.
enum class GuiKey { Tab, Left, Right, Up, Down, Home, End, Delete, Backspace, Enter, SelectAll, Count };

// Drawn last, over the HUD, with the pointer and keys fed to the Gui: the menu.
using GuiLayer = std::function<void()>;

class Gui {
public:
    // The ImGui context with Glyphmoria (from root/"resources") as the default
    // font, the renderer for `color_format` targets, and the crosshair texture
    // registered with nearest filtering. An error when the font or crosshair
    // file is missing or cannot be decoded.
    static Result<Gui> create(const wgpu::Device& device, const wgpu::Queue& queue,
                              wgpu::TextureFormat color_format, const std::filesystem::path& root = {});

    Gui(Gui&& other) noexcept;
    Gui& operator=(Gui&& other) noexcept;
    Gui(const Gui&) = delete;
    Gui& operator=(const Gui&) = delete;
    ~Gui();

    // Builds this frame's overlay and records one render pass that loads `target`
    // (width x height, the colour format given at creation) and draws it on top.
    // With `debug`, the debug overlay is drawn after the HUD in the top-right corner.
    // A non-empty `alert` is one more line, in red, under the three labels.
    void draw(const wgpu::Device& device, const wgpu::Queue& queue, uint32_t width, uint32_t height,
              const wgpu::TextureView& target, const wgpu::CommandEncoder& encoder, int selected_block,
              const Atlas& atlas, uint64_t secs, uint32_t nanos, const DebugOverlay* debug = nullptr,
              std::string_view alert = {}, const GuiLayer& layer = {});

    // Input for `layer`, in the window's pixels. Queued and handed to the next
    // frames in order, one button or key change per frame, so a press and its
    // release between two frames still make a click.
    void pointer_moved(float x, float y);
    void pointer_button(int button, bool down);  // 0 left, 1 right, 2 middle
    void pointer_wheel(float lines);
    void key(GuiKey key, bool down);
    void text_input(const char* utf8);
    // True while a text field of the layer has the keyboard.
    bool typing() const;

private:
    struct State;  // the ImGui context, its renderer and the crosshair, in gui.cpp
    explicit Gui(std::unique_ptr<State> state);

    std::unique_ptr<State> state_;
};

}  // namespace vellmora
