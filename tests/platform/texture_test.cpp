/*
 * Checks load_texture by writing PNG files into a test folder, loading them onto the GPU and
 * comparing what the GPU holds with the source texels. The loaded texture cannot be copied back
 * directly, so the fixture draws it into a target of the same size and reads that instead. The
 * texels come from a generator that makes rows and columns tell apart, and comparison allows a
 * small tolerance. Files that are missing or cannot be decoded must give an error naming the file.
 */
#include "context/texture.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "atlas/content_dir.h"
#include "gpu_test_util.h"

namespace vellmora {
namespace {

class TextureTest : public test::GpuTest {
protected:
    // Writes `bytes` as the resource `name` of the test's own folder.
    void write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
        // Files go under "resources/", but the tests pass load_texture the bare name and the
        // content root, so the loader has to add that folder itself.
        content_.write("resources/" + name, bytes);
    }

    // Renders the texture texel for texel into an sRGB target of its size with
    // textureLoad (the texture itself cannot be copied: it has no CopySrc usage).
    test::Pixels draw_texels(const Texture& texture, uint32_t w, uint32_t h) {
        // The three corners form one triangle that reaches past the viewport and covers every
        // pixel. A pixel's position is its centre, so (2.5, 1.5) truncates to texel (2, 1), with
        // no filtering between neighbours. Loading decodes sRGB to linear and the target encodes
        // it again, which brings the stored bytes back up to rounding.
        static constexpr char SHADER[] = R"(
@group(0) @binding(0) var source: texture_2d<f32>;
@vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4f {
    let p = array(vec2f(-1.0, -1.0), vec2f(3.0, -1.0), vec2f(-1.0, 3.0));
    return vec4f(p[i], 0.0, 1.0);
}
@fragment fn fs(@builtin(position) at: vec4f) -> @location(0) vec4f {
    return textureLoad(source, vec2i(at.xy), 0);
}
)";
        wgpu::ShaderSourceWGSL wgsl;
        wgsl.code = SHADER;
        wgpu::ShaderModuleDescriptor module_desc{.nextInChain = &wgsl};
        wgpu::ShaderModule module = device().CreateShaderModule(&module_desc);

        // No blend state is set, so the texture's alpha reaches the target unchanged and can be
        // compared too.
        wgpu::ColorTargetState color_target{.format = wgpu::TextureFormat::RGBA8UnormSrgb};
        wgpu::FragmentState fragment{
            .module = module, .entryPoint = "fs", .targetCount = 1, .targets = &color_target};
        wgpu::RenderPipelineDescriptor pipeline_desc{};
        pipeline_desc.vertex.module = module;
        pipeline_desc.vertex.entryPoint = "vs";
        pipeline_desc.fragment = &fragment;
        wgpu::RenderPipeline pipeline = device().CreateRenderPipeline(&pipeline_desc);

        // textureLoad needs no sampler, so the view is the only entry. The layout is the one the
        // pipeline derived from the shader, and a group made from it fits only this pipeline.
        wgpu::BindGroupEntry entry{.binding = 0, .textureView = texture.view};
        wgpu::BindGroupDescriptor group_desc{
            .layout = pipeline.GetBindGroupLayout(0), .entryCount = 1, .entries = &entry};
        wgpu::BindGroup group = device().CreateBindGroup(&group_desc);

        // The target's format must equal the one given to the pipeline, or the draw is invalid.
        wgpu::Texture target = test::create_color_target(device(), w, h);
        wgpu::CommandEncoder encoder = device().CreateCommandEncoder();
        wgpu::RenderPassEncoder pass = test::begin_clear_pass(encoder, target.CreateView(), {});
        pass.SetPipeline(pipeline);
        pass.SetBindGroup(0, group);
        // The vertex shader makes its positions from the vertex index, so no vertex buffer is
        // bound.
        pass.Draw(3);
        pass.End();
        test::submit_and_wait(gpu(), encoder.Finish());
        return test::read_texture(gpu(), target, w, h);
    }

    testing::ContentDir content_;
};

// Each texel gets its own colour, so a wrong row pitch or a flipped axis shows.
std::vector<uint8_t> distinct_texels(uint32_t w, uint32_t h) {
    // Red and alpha depend on the column, green on the row, blue on both: texel (1, 2) is 80, 100,
    // 173, 245. In the 16 x 16 case red, green and blue wrap past a byte, for instance 20 + 60 *
    // 15 = 920 becomes 152, yet red still differs in every column and green in every row.
    std::vector<uint8_t> rgba;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            rgba.insert(rgba.end(), {uint8_t(20 + 60 * x), uint8_t(10 + 45 * y), uint8_t(200 - 9 * (x + y)),
                                     uint8_t(255 - 10 * x)});
        }
    }
    return rgba;
}

TEST_F(TextureTest, UploadsEveryTexelWhateverTheWidth) {
    struct Case {
        uint32_t width, height;
    };
    // 3 x 5 needs a 12-byte row pitch: no 256-byte alignment is involved.
    const Case cases[] = {{3, 5}, {1, 1}, {4, 2}, {16, 16}};
    for (const Case& c : cases) {
        const std::string name =
            "assets/t" + std::to_string(c.width) + "x" + std::to_string(c.height) + ".png";
        const std::vector<uint8_t> rgba = distinct_texels(c.width, c.height);
        write_file(name, testing::make_png({.width = c.width, .height = c.height, .pixels = rgba}));

        Result<Texture> texture = load_texture(name, device(), queue(), content_.root());
        // This must stop the test, because the lines below read the texture inside the result.
        ASSERT_TRUE(texture.ok()) << texture.error().message;
        EXPECT_EQ(texture->texture.GetWidth(), c.width);
        EXPECT_EQ(texture->texture.GetHeight(), c.height);
        EXPECT_EQ(texture->texture.GetDepthOrArrayLayers(), 1u);
        EXPECT_EQ(texture->texture.GetMipLevelCount(), 1u);
        EXPECT_EQ(texture->texture.GetFormat(), wgpu::TextureFormat::RGBA8UnormSrgb);
        // Exact equality also pins the absence of CopySrc, the reason draw_texels exists.
        EXPECT_EQ(texture->texture.GetUsage(),
                  wgpu::TextureUsage::TextureBinding | wgpu::TextureUsage::CopyDst);
        ASSERT_TRUE(texture->view && texture->sampler);

        test::Pixels pixels = draw_texels(texture.value(), c.width, c.height);
        for (uint32_t y = 0; y < c.height; ++y) {
            for (uint32_t x = 0; x < c.width; ++x) {
                const uint8_t* want = &rgba[(y * c.width + x) * 4];
                auto got = pixels.rgba(x, y);
                // The trip through linear space and back can round a channel, so the match is
                // approximate.
                EXPECT_TRUE(test::near(got, {want[0], want[1], want[2], want[3]}))
                    << c.width << "x" << c.height << " texel " << x << "," << y << ": got " << int(got[0])
                    << " " << int(got[1]) << " " << int(got[2]) << " " << int(got[3]);
            }
        }
    }
}

TEST_F(TextureTest, UnreadableOrUndecodableFilesAreErrors) {
    // A file with no bytes is a different case from missing.png, which is listed below but never
    // written.
    write_file("empty.png", {});
    write_file("text.png", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    // A PNG signature followed by garbage.
    write_file("truncated.png", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H'});
    struct Case {
        const char* name;
        const char* mentions;  // the error carries the file name or its reason
    };
    // truncated.png has a valid signature and a chunk length but ends inside the chunk's type, so
    // a check of the signature alone would accept it.
    const Case cases[] = {
        {"missing.png", "missing.png"},
        {"empty.png", "empty.png"},
        {"text.png", "text.png"},
        {"truncated.png", "truncated.png"},
    };
    for (const Case& c : cases) {
        Result<Texture> texture = load_texture(c.name, device(), queue(), content_.root());
        // An error can be read only from a failed result, so this has to come before the message
        // check.
        ASSERT_FALSE(texture.ok()) << c.name;
        EXPECT_NE(texture.error().message.find(c.mentions), std::string::npos) << texture.error().message;
    }
}

}  // namespace
}  // namespace vellmora
