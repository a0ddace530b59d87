// The GPU context: instance, adapter and device requests, the window surface and
// its configuration, the Texture record and the depth texture both world passes
// draw against. Every other GPU user borrows the device and queue from here.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <webgpu/webgpu_cpp.h>

#include "common/result.h"

namespace vellmora {

// One sampled GPU texture: the texture, its default view and a sampler.
struct Texture {
    wgpu::Texture texture;
    wgpu::TextureView view;
    wgpu::Sampler sampler;
};

inline constexpr wgpu::TextureFormat DEPTH_FORMAT = wgpu::TextureFormat::Depth32Float;

// Errors the device reported outside any error scope (validation, out of memory,
// internal). Kept behind a pointer so the callback's address
// stays valid when the owner moves; tests read it to catch validation errors.
struct GpuErrors {
    uint32_t count = 0;
    std::string last;  // message of the most recent one
    // Why the device was lost ("<reason>: <message>"), empty while it lives. A
    // device destroyed by its owner does not count.
    std::string lost;
};

// A device without a window: what offscreen tests and the Context share.
struct GpuDevice {
    std::unique_ptr<GpuErrors> errors;  // declared first so it outlives the device
    wgpu::Instance instance;            // kept alive: ProcessEvents pumps callbacks through it
    wgpu::Adapter adapter;
    wgpu::Device device;
    wgpu::Queue queue;
    std::string adapter_name;  // "device (backend)", for the start-up log
};

// A GPU instance created with a null descriptor (every backend, default options).
wgpu::Instance create_instance();

// Pumps the instance's callbacks until `done` is true. Every asynchronous request
// in the game uses CallbackMode::AllowProcessEvents and waits here.
void wait_until(const wgpu::Instance& instance, const bool& done);

// Requests adapters (compatible with `compatible_surface`, nullptr when offscreen)
// in this platform's order until one is not Dawn's Null backend, which draws
// nothing (see adapter_choice.h); an error when none is usable. Then a device with
// no required features and WebGPU's default limits, except as many texture array
// layers as the adapter supports; its uncaptured errors and loss are logged and
// recorded in GpuDevice::errors (delivered by ProcessEvents).
Result<GpuDevice> request_gpu_device(const wgpu::Instance& instance, const wgpu::Surface* compatible_surface);

// The most array layers a texture of `device` may have, and the most its adapter
// supports (0 if the library cannot tell).
uint32_t max_texture_array_layers(const wgpu::Device& device);
uint32_t adapter_max_texture_array_layers(const wgpu::Adapter& adapter);

// --- Pure choices from the surface's capabilities ------------------------------

bool is_srgb_format(wgpu::TextureFormat format);
// First sRGB format in the list, else the first; an error for an empty list.
Result<wgpu::TextureFormat> choose_surface_format(std::span<const wgpu::TextureFormat> formats);
// With vsync: FifoRelaxed when offered, else Fifo (every surface supports Fifo).
// Without: Immediate, else Mailbox, else as with vsync.
wgpu::PresentMode choose_present_mode(std::span<const wgpu::PresentMode> modes, bool vsync = true);
// What frames are used for: rendered into, and copied out of for screenshots
// when the surface allows it (`supported` is the capabilities' usages).
wgpu::TextureUsage choose_surface_usage(wgpu::TextureUsage supported);
// The first alpha mode; an error for an empty list.
Result<wgpu::CompositeAlphaMode> choose_alpha_mode(std::span<const wgpu::CompositeAlphaMode> modes);
// A minimised window reports 0 x 0; the surface is never configured with a zero side.
inline bool is_drawable_size(uint32_t width, uint32_t height) {
    return width != 0 && height != 0;
}

// --- The depth texture ------------------------------------------------------------

// Shader module with the given label from WGSL source.
wgpu::ShaderModule create_wgsl_module(const wgpu::Device& device, const char* label, const char* source);

// A vertex buffer layout of `attributes`, `stride` bytes apart, stepped per
// `step`. It points into `attributes`, which must outlive it.
wgpu::VertexBufferLayout vertex_buffer_layout(std::span<const wgpu::VertexAttribute> attributes,
                                              uint64_t stride,
                                              wgpu::VertexStepMode step = wgpu::VertexStepMode::Vertex);

// The default sampler of sampled textures: clamp to edge, nearest filtering
// everywhere (the game's textures are pixel art), level-of-detail 0..32.
wgpu::Sampler create_default_sampler(const wgpu::Device& device, std::string_view label);

// depth32float, width x height, render attachment + texture binding, default view,
// and a clamp-to-edge linear/linear/nearest less-equal sampler (created, not bound).
Texture create_depth_texture(const wgpu::Device& device, uint32_t width, uint32_t height,
                             std::string_view label);

// --- The window surface -------------------------------------------------------------

// The window system handle a surface is created from; filled by the window module
// so this layer needs no window-shell header.
struct NativeWindow {
    enum class Kind { Xlib, Wayland, Win32 };
    Kind kind = Kind::Xlib;
    void* display = nullptr;  // Xlib Display*, wl_display*, or HINSTANCE
    void* surface = nullptr;  // wl_surface* or HWND
    uint64_t x11_window = 0;  // Xlib Window
};

struct Context {
    std::unique_ptr<GpuErrors> errors;
    wgpu::Instance instance;  // kept for ProcessEvents for as long as the device lives
    wgpu::Device device;
    wgpu::Queue queue;
    wgpu::SurfaceConfiguration config;  // width and height are the drawable size
    // Last, so it goes first: the configured surface's swap chain belongs to the
    // device, and Dawn's Vulkan backend crashes on a surface whose device is gone.
    wgpu::Surface surface;
    std::string adapter_name;
    std::vector<wgpu::PresentMode> present_modes;  // what the surface offers

    // Presents with or without waiting for the display's refresh; the surface
    // is configured again only when the mode changes.
    void set_vsync(bool vsync);
    // Takes the new size and configures the surface again; the caller has
    // already rejected a zero side (is_drawable_size).
    void resize(uint32_t width, uint32_t height);
};

// Surface for the window, adapter and device compatible with it, and the surface
// configured at width x height (sRGB format, vsync, first alpha mode, copyable
// frames where the surface allows).
Result<Context> create_context(const NativeWindow& window, uint32_t width, uint32_t height);

}  // namespace vellmora
