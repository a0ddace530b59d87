/*
 * Turns an image file, or pixels already in memory, into a Texture that is ready to be sampled.
 * load_texture does the steps that can fail, reading and decoding, and hands the pixels to
 * create_rgba_texture, which creates the texture, queues the upload and then adds the view and the
 * sampler.
 */
#include "context/texture.h"

#include "resources/resources.h"

namespace vellmora {

Texture create_rgba_texture(std::string_view label, uint32_t width, uint32_t height, const uint8_t* rgba,
                            const wgpu::Device& device, const wgpu::Queue& queue) {
    wgpu::TextureDescriptor texture_desc{};
    texture_desc.label = label;
    texture_desc.size = {width, height, 1};
    texture_desc.mipLevelCount = 1;
    texture_desc.sampleCount = 1;
    texture_desc.dimension = wgpu::TextureDimension::e2D;
    texture_desc.format = wgpu::TextureFormat::RGBA8UnormSrgb;
    texture_desc.usage = wgpu::TextureUsage::TextureBinding | wgpu::TextureUsage::CopyDst;

    Texture texture;
    texture.texture = device.CreateTexture(&texture_desc);

    // Queue writes take any row pitch; only copies through buffers need 256-byte rows.
    wgpu::TexelCopyTextureInfo destination{};
    destination.texture = texture.texture;
    destination.mipLevel = 0;
    destination.origin = {0, 0, 0};
    destination.aspect = wgpu::TextureAspect::All;
    wgpu::TexelCopyBufferLayout layout{};
    layout.offset = 0;
    // Rows are tightly packed at four bytes a pixel: a 16 x 16 image has 64-byte rows and 1024
    // bytes in all, and rgba must hold that many.
    layout.bytesPerRow = 4 * width;
    layout.rowsPerImage = height;
    wgpu::Extent3D extent{width, height, 1};
    queue.WriteTexture(&destination, rgba, size_t{4} * width * height, &layout, &extent);

    texture.view = texture.texture.CreateView();

    texture.sampler = create_default_sampler(device, label);
    return texture;
}

Result<Texture> load_texture(std::string_view file_name, const wgpu::Device& device, const wgpu::Queue& queue,
                             const std::filesystem::path& root) {
    Result<std::vector<uint8_t>> bytes = load_bytes(file_name, root);
    if (!bytes) return bytes.error();
    Result<Image> image = decode_image(bytes.value());
    // The decoder sees only bytes, so the file name is put in front of its message here; a read
    // error is passed on unchanged.
    if (!image) return make_error(std::string(file_name) + ": " + image.error().message);
    return create_rgba_texture(file_name, image->width, image->height, image->rgba.data(), device, queue);
}

}  // namespace vellmora
