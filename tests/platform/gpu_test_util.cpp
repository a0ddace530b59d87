/*
 * Gives tests one GPU device for the whole process and a way to bring rendered texels back to the
 * CPU. The usual path is a colour target, a clear pass recorded into an encoder, submit_and_wait,
 * then read_texture, which copies into a buffer, maps it and strips the row padding. Callbacks
 * here are registered to run while the instance processes events, so each wait goes through
 * wait_until with a flag that the callback sets. GpuTest compares the shared device's error count
 * before and after a test.
 */
#include "gpu_test_util.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace vellmora::test {

namespace {

constexpr uint32_t ROW_ALIGNMENT = 256;  // WebGPU's bytesPerRow alignment for copies

// Rounds up to the next multiple by integer division: a row of 853 texels has 3412 bytes, (3412 +
// 255) / 256 is 14, and 14 * 256 gives 3584. A multiple such as 256 stays as it is.
uint32_t aligned_row(uint32_t bytes) {
    return (bytes + ROW_ALIGNMENT - 1) / ROW_ALIGNMENT * ROW_ALIGNMENT;
}

}  // namespace

Result<GpuDevice*> shared_gpu() {
    // The lambda runs once, on the first call, and its outcome is kept whether it is a device or
    // an error. A failed request is therefore not repeated for later tests.
    static Result<GpuDevice*> shared = []() -> Result<GpuDevice*> {
        // Without an X server Mesa's EGL needs the surfaceless platform.
        setenv("EGL_PLATFORM", "surfaceless", 0);
        Result<GpuDevice> gpu = request_gpu_device(create_instance(), nullptr);
        if (!gpu) return gpu.error();
        return new GpuDevice(std::move(gpu.value()));
    }();
    return shared;
}

wgpu::Texture create_color_target(const wgpu::Device& device, uint32_t width, uint32_t height,
                                  wgpu::TextureFormat format) {
    wgpu::TextureDescriptor desc{};
    desc.label = "Test colour target";
    desc.size = {width, height, 1};
    desc.format = format;
    // CopySrc is what lets read_texture copy from this target.
    desc.usage = wgpu::TextureUsage::RenderAttachment | wgpu::TextureUsage::CopySrc |
                 wgpu::TextureUsage::TextureBinding;
    return device.CreateTexture(&desc);
}

std::array<uint8_t, 4> Pixels::rgba(uint32_t x, uint32_t y) const {
    // The column needs its own check: in a 4-texel-wide image (4, 0) has the same offset, 16, as
    // (0, 1), so the bounds check of at() would not notice it.
    EXPECT_LT(x, width);
    EXPECT_LT(y, height);
    size_t at = (static_cast<size_t>(y) * width + x) * bytes_per_texel;
    return {bytes.at(at), bytes.at(at + 1), bytes.at(at + 2), bytes.at(at + 3)};
}

float Pixels::value(uint32_t x, uint32_t y) const {
    size_t at = (static_cast<size_t>(y) * width + x) * bytes_per_texel;
    float v = 0.0f;
    // Copied bytewise because the position in a byte vector need not be a valid place to read a
    // float through a pointer.
    std::memcpy(&v, &bytes.at(at), sizeof v);
    return v;
}

wgpu::RenderPassEncoder begin_clear_pass(const wgpu::CommandEncoder& encoder,
                                         const wgpu::TextureView& color_view, wgpu::Color clear,
                                         const wgpu::TextureView* depth_view, float depth_value) {
    wgpu::RenderPassColorAttachment color{};
    color.view = color_view;
    color.loadOp = wgpu::LoadOp::Clear;
    color.storeOp = wgpu::StoreOp::Store;
    color.clearValue = clear;
    // Declared outside the branch because the descriptor keeps a pointer to it until
    // BeginRenderPass has read it.
    wgpu::RenderPassDepthStencilAttachment depth{};
    wgpu::RenderPassDescriptor desc{};
    desc.colorAttachmentCount = 1;
    desc.colorAttachments = &color;
    if (depth_view != nullptr) {
        depth.view = *depth_view;
        depth.depthLoadOp = wgpu::LoadOp::Clear;
        depth.depthStoreOp = wgpu::StoreOp::Store;
        depth.depthClearValue = depth_value;
        desc.depthStencilAttachment = &depth;
    }
    return encoder.BeginRenderPass(&desc);
}

void submit_and_wait(const GpuDevice& gpu, const wgpu::CommandBuffer& commands) {
    gpu.queue.Submit(1, &commands);
    bool done = false;
    gpu.queue.OnSubmittedWorkDone(wgpu::CallbackMode::AllowProcessEvents,
                                  [&](wgpu::QueueWorkDoneStatus, wgpu::StringView) { done = true; });
    // The callback writes to the local flag by reference, so this function must not return before
    // it has run.
    wait_until(gpu.instance, done);
}

Pixels read_texture(const GpuDevice& gpu, const wgpu::Texture& texture, uint32_t width, uint32_t height,
                    uint32_t layer, wgpu::TextureAspect aspect) {
    Pixels pixels;
    pixels.width = width;
    pixels.height = height;
    const uint32_t row_bytes = width * pixels.bytes_per_texel;
    const uint32_t padded_row = aligned_row(row_bytes);

    wgpu::BufferDescriptor buffer_desc{};
    buffer_desc.label = "Test read-back buffer";
    buffer_desc.size = static_cast<uint64_t>(padded_row) * height;
    buffer_desc.usage = wgpu::BufferUsage::CopyDst | wgpu::BufferUsage::MapRead;
    wgpu::Buffer buffer = gpu.device.CreateBuffer(&buffer_desc);

    wgpu::TexelCopyTextureInfo source{};
    source.texture = texture;
    // For a 2D array texture the z of the origin selects the layer; the extent's depth of 1 then
    // copies just that one.
    source.origin = {0, 0, layer};
    source.aspect = aspect;
    wgpu::TexelCopyBufferInfo destination{};
    destination.buffer = buffer;
    destination.layout.bytesPerRow = padded_row;
    destination.layout.rowsPerImage = height;
    wgpu::Extent3D extent{width, height, 1};

    wgpu::CommandEncoder encoder = gpu.device.CreateCommandEncoder();
    encoder.CopyTextureToBuffer(&source, &destination, &extent);
    submit_and_wait(gpu, encoder.Finish());

    // Two flags, since done ends the wait on any outcome, while mapped is set only on success.
    bool done = false;
    bool mapped = false;
    buffer.MapAsync(wgpu::MapMode::Read, 0, buffer_desc.size, wgpu::CallbackMode::AllowProcessEvents,
                    [&](wgpu::MapAsyncStatus status, wgpu::StringView) {
                        mapped = status == wgpu::MapAsyncStatus::Success;
                        done = true;
                    });
    wait_until(gpu.instance, done);
    EXPECT_TRUE(mapped) << "read-back buffer could not be mapped";
    if (!mapped) return pixels;

    const auto* data = static_cast<const uint8_t*>(buffer.GetConstMappedRange(0, buffer_desc.size));
    pixels.bytes.resize(static_cast<size_t>(row_bytes) * height);
    // Source rows are padded_row apart and target rows row_bytes apart, so they are copied one at
    // a time. This must happen before Unmap, which invalidates the mapped pointer.
    for (uint32_t y = 0; y < height; ++y) {
        std::memcpy(pixels.bytes.data() + static_cast<size_t>(y) * row_bytes,
                    data + static_cast<size_t>(y) * padded_row, row_bytes);
    }
    buffer.Unmap();
    return pixels;
}

bool near(const std::array<uint8_t, 4>& actual, const std::array<uint8_t, 4>& expected, int tolerance) {
    for (size_t i = 0; i < 4; ++i) {
        if (std::abs(int(actual[i]) - int(expected[i])) > tolerance) return false;
    }
    return true;
}

void GpuTest::SetUp() {
    Result<GpuDevice*> gpu = shared_gpu();
    // A failure here skips the test body, but GoogleTest still runs TearDown, which is why that
    // checks for a null device.
    ASSERT_TRUE(gpu.ok()) << gpu.error().message;
    gpu_ = gpu.value();
    // The device outlives the test, so its count may already hold errors of earlier tests; only
    // the growth from here on is charged to this one.
    errors_at_start_ = gpu_->errors->count;
}

void GpuTest::TearDown() {
    if (gpu_ == nullptr) return;
    // Lets pending error callbacks run, so that a late error still counts against this test.
    gpu_->instance.ProcessEvents();
    if (!errors_allowed_) {
        EXPECT_EQ(new_errors(), 0u) << "GPU error during the test: " << gpu_->errors->last;
    }
}

}  // namespace vellmora::test
