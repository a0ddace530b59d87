// Offscreen GPU tests: one real device per test process (no window; EGL_PLATFORM
// is set to surfaceless when unset), colour and depth targets, and read-back of
// texture contents into CPU bytes.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>
#include <webgpu/webgpu_cpp.h>

#include "context/context.h"

namespace vellmora::test {

// The process-wide offscreen device, created on first use (and never destroyed,
// so no static destructor runs after the GPU library has shut down). An error
// when no adapter or device could be had; every later call returns the same.
Result<GpuDevice*> shared_gpu();

// RGBA8UnormSrgb (or `format`) render target usable as a copy source and binding.
wgpu::Texture create_color_target(const wgpu::Device& device, uint32_t width, uint32_t height,
                                  wgpu::TextureFormat format = wgpu::TextureFormat::RGBA8UnormSrgb);

// Tightly packed texel bytes of one mip-0 layer read back from the GPU.
struct Pixels {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bytes_per_texel = 4;
    std::vector<uint8_t> bytes;  // rows from the top, no padding

    // The four bytes of an RGBA8 texel at column x, row y.
    std::array<uint8_t, 4> rgba(uint32_t x, uint32_t y) const;
    // The float of a 4-byte single-channel texel (r32float, depth32float).
    float value(uint32_t x, uint32_t y) const;
};

// Copies `layer` of `texture` (width x height, 4-byte texels, the given aspect)
// into a mappable buffer with 256-byte aligned rows, waits for the map, and
// returns the rows without padding. The texture needs CopySrc usage.
Pixels read_texture(const GpuDevice& gpu, const wgpu::Texture& texture, uint32_t width, uint32_t height,
                    uint32_t layer = 0, wgpu::TextureAspect aspect = wgpu::TextureAspect::All);

// Begins a pass that clears `color_view` to `clear` and, when given, `depth_view`
// to `depth_value`, storing both; the caller draws into it (or not) and ends it.
wgpu::RenderPassEncoder begin_clear_pass(const wgpu::CommandEncoder& encoder,
                                         const wgpu::TextureView& color_view, wgpu::Color clear,
                                         const wgpu::TextureView* depth_view = nullptr,
                                         float depth_value = 1.0f);

// Submits `commands` and waits until the queue has finished them.
void submit_and_wait(const GpuDevice& gpu, const wgpu::CommandBuffer& commands);

// True when two RGBA8 texels differ by at most `tolerance` in every channel.
bool near(const std::array<uint8_t, 4>& actual, const std::array<uint8_t, 4>& expected, int tolerance = 1);

// Base fixture: every test using it fails if the device reported an uncaptured
// (validation, out-of-memory, internal) error while it ran.
class GpuTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    GpuDevice& gpu() { return *gpu_; }
    const wgpu::Device& device() { return gpu_->device; }
    const wgpu::Queue& queue() { return gpu_->queue; }
    // Errors reported since SetUp (for tests that provoke one on purpose).
    uint32_t new_errors() const { return gpu_->errors->count - errors_at_start_; }
    // Call in a test that expects errors, so TearDown does not fail it.
    void allow_gpu_errors() { errors_allowed_ = true; }

private:
    GpuDevice* gpu_ = nullptr;
    uint32_t errors_at_start_ = 0;
    bool errors_allowed_ = false;
};

}  // namespace vellmora::test
