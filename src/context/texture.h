// Block textures, the HUD font atlas and the crosshair as ready GPU textures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include <webgpu/webgpu_cpp.h>

#include "common/result.h"
#include "context/context.h"

namespace vellmora {

// Reads root/"resources"/file_name, decodes it to RGBA8 and uploads it as a 2D
// rgba8unorm-srgb texture labelled file_name (texture binding + copy destination),
// with its default view and a clamp-to-edge, all-nearest sampler (lod 0..32).
// A read or decode error is returned before any GPU object is created.
Result<Texture> load_texture(std::string_view file_name, const wgpu::Device& device, const wgpu::Queue& queue,
                             const std::filesystem::path& root = {});

// Uploads already decoded RGBA8 pixels (width * height * 4 bytes, rows from the
// top) the same way; `label` names the texture and sampler.
Texture create_rgba_texture(std::string_view label, uint32_t width, uint32_t height, const uint8_t* rgba,
                            const wgpu::Device& device, const wgpu::Queue& queue);

}  // namespace vellmora
