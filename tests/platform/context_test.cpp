/*
 * Checks the choices made when a window surface is set up, then the device those choices run on.
 * The first tests are tables and need no GPU: a list of formats, modes or usages, or a size, goes
 * into a function and the answer is compared. The later ones use the shared offscreen device
 * through ContextGpuTest, whose base class notes the error count in SetUp and fails the test in
 * TearDown if it has grown. A test that provokes a validation error must therefore call
 * allow_gpu_errors before it ends.
 */
#include "context/context.h"

#include <vector>

#include <gtest/gtest.h>

#include "gpu_test_util.h"
#include "pass/chunk/chunk_pass.h"
#include "pass_scene.h"

namespace vellmora {
namespace {

using F = wgpu::TextureFormat;
using P = wgpu::PresentMode;
using A = wgpu::CompositeAlphaMode;

TEST(SurfaceFormatChoice, PrefersTheFirstSrgbFormatElseTheFirst) {
    struct Case {
        const char* name;
        std::vector<F> formats;
        F expected;
    };
    // Position in the list decides between sRGB formats: in the third row RGBA16Float is skipped
    // and BGRA8UnormSrgb at index 1 wins over RGBA8UnormSrgb at index 2. Without an sRGB entry the
    // first format is the fallback, whatever it is.
    const Case cases[] = {
        {"srgb first", {F::RGBA8UnormSrgb, F::RGBA8Unorm}, F::RGBA8UnormSrgb},
        {"srgb later", {F::BGRA8Unorm, F::RGBA8Unorm, F::BGRA8UnormSrgb}, F::BGRA8UnormSrgb},
        {"two srgb, first wins", {F::RGBA16Float, F::BGRA8UnormSrgb, F::RGBA8UnormSrgb}, F::BGRA8UnormSrgb},
        {"no srgb", {F::BGRA8Unorm, F::RGBA8Unorm}, F::BGRA8Unorm},
        {"single", {F::RGB10A2Unorm}, F::RGB10A2Unorm},
    };
    for (const Case& c : cases) {
        Result<F> chosen = choose_surface_format(c.formats);
        // Stops the test here on an error, because the next line reads a value that only a
        // successful result holds.
        ASSERT_TRUE(chosen.ok()) << c.name;
        EXPECT_EQ(chosen.value(), c.expected) << c.name;
    }
}

TEST(SurfaceFormatChoice, NoFormatsIsAnError) {
    // An empty list leaves no first format to fall back on, so the answer is an error. The present
    // mode choice differs: it still gives Fifo for an empty list.
    EXPECT_FALSE(choose_surface_format({}).ok());
}

TEST(SurfaceFormatChoice, KnowsWhichFormatsAreSrgb) {
    struct Case {
        F format;
        bool srgb;
    };
    // The BC7 row shows that block-compressed sRGB formats count too, while float, depth and
    // Undefined formats do not.
    const Case cases[] = {
        {F::RGBA8UnormSrgb, true}, {F::BGRA8UnormSrgb, true}, {F::BC7RGBAUnormSrgb, true},
        {F::RGBA8Unorm, false},    {F::BGRA8Unorm, false},    {F::RGBA16Float, false},
        {F::Depth32Float, false},  {F::Undefined, false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_srgb_format(c.format), c.srgb) << static_cast<int>(c.format);
}

TEST(PresentModeChoice, RelaxedFifoWhenOfferedElseFifo) {
    struct Case {
        const char* name;
        std::vector<P> modes;
        P expected;
    };
    // The relaxed mode wins from any place in the list. Fifo is the answer even when the list does
    // not name it, as the last two rows show.
    const Case cases[] = {
        {"relaxed offered last", {P::Fifo, P::Immediate, P::FifoRelaxed}, P::FifoRelaxed},
        {"relaxed offered first", {P::FifoRelaxed, P::Fifo}, P::FifoRelaxed},
        {"no relaxed", {P::Immediate, P::Mailbox, P::Fifo}, P::Fifo},
        {"only immediate", {P::Immediate}, P::Fifo},
        {"empty", {}, P::Fifo},
    };
    for (const Case& c : cases) EXPECT_EQ(choose_present_mode(c.modes), c.expected) << c.name;
}

TEST(PresentModeChoice, WithoutVsyncNoWaitWhereOffered) {
    struct Case {
        const char* name;
        std::vector<P> modes;
        P expected;
    };
    // Here a fixed preference decides, not the order of the list: Immediate stands last in the
    // first row and still wins, then comes Mailbox. With neither on offer the result is the same
    // as with vsync, FifoRelaxed before Fifo.
    const Case cases[] = {
        {"immediate first", {P::Fifo, P::Mailbox, P::Immediate}, P::Immediate},
        {"mailbox next", {P::Fifo, P::Mailbox, P::FifoRelaxed}, P::Mailbox},
        {"only fifo kinds", {P::FifoRelaxed, P::Fifo}, P::FifoRelaxed},
        {"empty", {}, P::Fifo},
    };
    for (const Case& c : cases) EXPECT_EQ(choose_present_mode(c.modes, false), c.expected) << c.name;
}

TEST(AlphaModeChoice, TakesTheFirstReported) {
    struct Case {
        std::vector<A> modes;
        A expected;
    };
    // The first two rows hold the same modes in opposite order, so a fixed preference for either
    // mode would fail one of them.
    const Case cases[] = {
        {{A::Opaque, A::Premultiplied}, A::Opaque},
        {{A::Premultiplied, A::Opaque}, A::Premultiplied},
        {{A::Inherit}, A::Inherit},
    };
    for (const Case& c : cases) {
        Result<A> chosen = choose_alpha_mode(c.modes);
        ASSERT_TRUE(chosen.ok());
        EXPECT_EQ(chosen.value(), c.expected);
    }
    // As with formats, no reported mode is an error and not a default.
    EXPECT_FALSE(choose_alpha_mode({}).ok());
}

TEST(SurfaceUsageChoice, FramesAreCopyableOnlyWhereTheSurfaceAllows) {
    using U = wgpu::TextureUsage;
    // RenderAttachment is part of the result in all three cases, even for a surface that reports
    // None. CopySrc is added when offered, while CopyDst and TextureBinding are left out although
    // the second surface has them.
    EXPECT_EQ(choose_surface_usage(U::RenderAttachment), U::RenderAttachment);
    EXPECT_EQ(choose_surface_usage(U::RenderAttachment | U::CopySrc | U::CopyDst | U::TextureBinding),
              U::RenderAttachment | U::CopySrc);
    EXPECT_EQ(choose_surface_usage(U::None), U::RenderAttachment);
}

TEST(DrawableSize, ZeroInEitherSideIsIgnored) {
    struct Case {
        uint32_t width, height;
        bool drawable;
    };
    // One zero side is enough to refuse a size, and 1 x 1 is the smallest that passes.
    const Case cases[] = {
        {0, 0, false}, {0, 480, false}, {853, 0, false}, {1, 1, true}, {853, 480, true}, {8192, 1, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_drawable_size(c.width, c.height), c.drawable) << c.width << " x " << c.height;
    }
}

// --- Offscreen, on the real device ---------------------------------------------------

class ContextGpuTest : public test::GpuTest {};

TEST_F(ContextGpuTest, AdapterIsNotTheNullBackend) {
    wgpu::AdapterInfo info;
    ASSERT_TRUE(gpu().adapter.GetInfo(&info));
    EXPECT_NE(info.backendType, wgpu::BackendType::Null) << gpu().adapter_name;
    EXPECT_FALSE(gpu().adapter_name.empty());
}

// The device asks for every texture array layer the adapter has, not WebGPU's
// default of 256: content may hold more block textures than that.
TEST_F(ContextGpuTest, DeviceHoldsAsManyTextureLayersAsTheAdapter) {
    const uint32_t adapter_layers = adapter_max_texture_array_layers(gpu().adapter);
    const uint32_t device_layers = max_texture_array_layers(device());
    // WebGPU guarantees at least 256 layers, so a smaller number would mean that the adapter's
    // limit was not read properly. It also keeps the comparison below from passing with two zeros.
    ASSERT_GE(adapter_layers, 256u);
    EXPECT_EQ(device_layers, adapter_layers);

    // The limit is the real one: an array of that many layers is valid, one more is not.
    const auto array_of = [this](uint32_t layers) {
        // The texture is kept tiny because the layer count may be large: 16 x 16 texels of 4 bytes
        // are 1 KiB a layer, so 2048 layers take 2 MiB.
        wgpu::TextureDescriptor desc;
        desc.label = "Test texture array";
        desc.usage = wgpu::TextureUsage::TextureBinding;
        desc.size = {16, 16, layers};
        desc.format = wgpu::TextureFormat::RGBA8UnormSrgb;
        return device().CreateTexture(&desc);
    };
    array_of(device_layers);
    // Must be read before the next creation, since new_errors counts everything since SetUp and
    // could not tell the two apart later.
    EXPECT_EQ(new_errors(), 0u) << gpu().errors->last;
    allow_gpu_errors();
    array_of(device_layers + 1);
    // The count still starts at SetUp, so exactly one error means the valid array added none and
    // the oversized one added a single report.
    EXPECT_EQ(new_errors(), 1u);
}

TEST_F(ContextGpuTest, DepthTextureHasTheRequestedSizeAndSettings) {
    struct Case {
        uint32_t width, height;
    };
    const Case cases[] = {{853, 480}, {1, 1}, {1000, 600}, {7, 3}};
    for (const Case& c : cases) {
        Texture depth = create_depth_texture(device(), c.width, c.height, "Depth texture");
        // The getters below are called on this texture, so a missing handle has to end the test
        // first.
        ASSERT_TRUE(depth.texture && depth.view && depth.sampler);
        EXPECT_EQ(depth.texture.GetWidth(), c.width);
        EXPECT_EQ(depth.texture.GetHeight(), c.height);
        EXPECT_EQ(depth.texture.GetDepthOrArrayLayers(), 1u);
        EXPECT_EQ(depth.texture.GetMipLevelCount(), 1u);
        EXPECT_EQ(depth.texture.GetSampleCount(), 1u);
        EXPECT_EQ(depth.texture.GetFormat(), wgpu::TextureFormat::Depth32Float);
        EXPECT_EQ(depth.texture.GetUsage(),
                  wgpu::TextureUsage::RenderAttachment | wgpu::TextureUsage::TextureBinding);
    }
}

// The sky clear into an sRGB target with the depth texture attached, as the
// frame does before any pass draws: 0.45, 0.59, 0.87 encode to 179, 202, 240.
TEST_F(ContextGpuTest, SkyClearReadsBackAsSrgbBytes) {
    struct Case {
        uint32_t width, height;
    };
    // The small and odd sizes matter for the read-back: a row of 3 texels is 12 bytes, far less
    // than the 256-byte row alignment, so a mistake in removing the padding would show.
    const Case cases[] = {{853, 480}, {3, 5}, {64, 1}};
    for (const Case& c : cases) {
        wgpu::Texture target = test::create_color_target(device(), c.width, c.height);
        Texture depth = create_depth_texture(device(), c.width, c.height, "Depth texture");

        wgpu::CommandEncoder encoder = device().CreateCommandEncoder();
        // The pass is ended without a draw call; the clear is done by the load operation, and the
        // store operation keeps it for the copy.
        test::begin_clear_pass(encoder, target.CreateView(), SKY_COLOUR, &depth.view).End();
        test::submit_and_wait(gpu(), encoder.Finish());

        test::Pixels pixels = test::read_texture(gpu(), target, c.width, c.height);
        ASSERT_EQ(pixels.bytes.size(), size_t{c.width} * c.height * 4);
        // First, middle and last column and row. For a side of 1 the three are the same: 1 / 2 and
        // 1 - 1 are both 0.
        const uint32_t xs[] = {0, c.width / 2, c.width - 1};
        const uint32_t ys[] = {0, c.height / 2, c.height - 1};
        for (uint32_t y : ys) {
            for (uint32_t x : xs) {
                auto texel = pixels.rgba(x, y);
                EXPECT_TRUE(test::near(texel, test::SKY_BYTES))
                    << c.width << "x" << c.height << " at " << x << "," << y << ": " << int(texel[0]) << " "
                    << int(texel[1]) << " " << int(texel[2]) << " " << int(texel[3]);
            }
        }
    }
}

// A depth attachment of another size than the colour target is a validation
// error: the fixture's error record must catch it (so other tests can rely on it).
TEST_F(ContextGpuTest, MismatchedDepthSizeIsReportedAsAGpuError) {
    allow_gpu_errors();
    wgpu::Texture target = test::create_color_target(device(), 16, 16);
    Texture depth = create_depth_texture(device(), 8, 8, "Depth texture");
    wgpu::CommandEncoder encoder = device().CreateCommandEncoder();
    test::begin_clear_pass(encoder, target.CreateView(), {}, &depth.view).End();
    // Errors made while recording are reported when the encoder is finished, so the commands need
    // not be submitted for this test.
    wgpu::CommandBuffer commands = encoder.Finish();
    // Gives a pending error callback the chance to run before the count is read.
    gpu().instance.ProcessEvents();
    EXPECT_GE(new_errors(), 1u);
}

}  // namespace
}  // namespace vellmora
