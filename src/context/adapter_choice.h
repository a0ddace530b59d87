// Which GPU adapters the game asks for on each platform, in which order, and which
// answer it takes. A pure choice over what the requests return, so the order and
// the refusal of Dawn's Null backend are tested without a GPU.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include <webgpu/webgpu_cpp.h>

#include "common/result.h"

namespace vellmora {

enum class GpuPlatform { Linux, Windows };

#ifdef _WIN32
inline constexpr GpuPlatform THIS_PLATFORM = GpuPlatform::Windows;
#else
inline constexpr GpuPlatform THIS_PLATFORM = GpuPlatform::Linux;
#endif

// One adapter request: a backend (Undefined lets Dawn pick) at a feature level.
struct AdapterRequest {
    wgpu::BackendType backend = wgpu::BackendType::Undefined;
    wgpu::FeatureLevel level = wgpu::FeatureLevel::Undefined;
};

// What one request returned: the backend of its adapter, or none and Dawn's message.
struct AdapterAnswer {
    std::optional<wgpu::BackendType> backend;
    std::string message;
};

// The requests in the order they are made.
// Linux: Dawn's default adapter (a real GPU through Vulkan), then OpenGL ES at the
// compatibility level (Mesa's llvmpipe).
// Windows: the default, then Vulkan, then D3D11; each first at the core level and,
// where that gives nothing usable, at the compatibility level.
std::span<const AdapterRequest> adapter_requests(GpuPlatform platform);

struct AdapterChoice {
    size_t request = 0;  // index into adapter_requests(platform)
    wgpu::BackendType backend = wgpu::BackendType::Undefined;
};

// Makes the platform's requests in order through `ask` and takes the first adapter
// that is not Dawn's Null backend (it draws nothing); later requests are not made.
// When none is left, an error naming what was asked for and what came back.
Result<AdapterChoice> choose_adapter(GpuPlatform platform,
                                     const std::function<AdapterAnswer(const AdapterRequest&)>& ask);

// "Vulkan (compatibility)", "default (core)": for logs and messages.
std::string describe_request(const AdapterRequest& request);
const char* backend_name(wgpu::BackendType type);

}  // namespace vellmora
