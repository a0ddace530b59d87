/*
 * Holds each platform's ordered list of adapter requests and walks it until one gives a usable
 * backend. The caller supplies the function that makes a request, so this code touches no GPU
 * itself. Along the way it gathers what was asked and answered, which becomes the error text when
 * the list runs out.
 */
#include "context/adapter_choice.h"

namespace vellmora {

namespace {

using B = wgpu::BackendType;
using L = wgpu::FeatureLevel;

// The default request leaves the level unset, which Dawn reads as core.
constexpr AdapterRequest LINUX_REQUESTS[] = {
    {B::Undefined, L::Undefined},
    {B::OpenGLES, L::Compatibility},
};

// D3D12 is left to the default request: Dawn needs the DirectX shader compiler
// DLLs for it, which Windows does not ship. Wine's D3D11 lacks a query Dawn needs,
// so under Wine the answer is Vulkan.
constexpr AdapterRequest WINDOWS_REQUESTS[] = {
    {B::Undefined, L::Core}, {B::Undefined, L::Compatibility},
    {B::Vulkan, L::Core},    {B::Vulkan, L::Compatibility},
    {B::D3D11, L::Core},     {B::D3D11, L::Compatibility},
};

// An undefined level is reported as core, matching how Dawn reads it.
const char* level_name(wgpu::FeatureLevel level) {
    return level == L::Compatibility ? "compatibility" : "core";
}

}  // namespace

const char* backend_name(wgpu::BackendType type) {
    switch (type) {
        case B::Undefined:
            return "default";
        case B::Null:
            return "Null";
        case B::WebGPU:
            return "WebGPU";
        case B::D3D11:
            return "D3D11";
        case B::D3D12:
            return "D3D12";
        case B::Metal:
            return "Metal";
        case B::Vulkan:
            return "Vulkan";
        case B::OpenGL:
            return "OpenGL";
        case B::OpenGLES:
            return "OpenGLES";
        default:
            return "unknown backend";
    }
}

std::string describe_request(const AdapterRequest& request) {
    return std::string(backend_name(request.backend)) + " (" + level_name(request.level) + ")";
}

// The spans view constexpr arrays at namespace scope, so they stay valid for the whole run.
std::span<const AdapterRequest> adapter_requests(GpuPlatform platform) {
    if (platform == GpuPlatform::Windows) return WINDOWS_REQUESTS;
    return LINUX_REQUESTS;
}

Result<AdapterChoice> choose_adapter(GpuPlatform platform,
                                     const std::function<AdapterAnswer(const AdapterRequest&)>& ask) {
    const std::span<const AdapterRequest> requests = adapter_requests(platform);
    std::string asked;
    std::string last_message;
    bool null_offered = false;
    for (size_t i = 0; i < requests.size(); ++i) {
        const AdapterAnswer answer = ask(requests[i]);
        // The index goes back with the backend so that the caller can pick the adapter it kept for
        // this request.
        if (answer.backend && *answer.backend != B::Null) return AdapterChoice{i, *answer.backend};
        // A Null answer does not end the search; it is remembered because it changes the reason
        // given below.
        null_offered = null_offered || answer.backend.has_value();
        if (!answer.message.empty()) last_message = answer.message;
        asked += (i == 0 ? "" : ", ") + describe_request(requests[i]);
    }
    std::string why = null_offered ? "only Dawn's Null backend, which draws nothing, was offered"
                                   : "no request returned an adapter";
    if (!last_message.empty()) why += " (last answer: " + last_message + ")";
    // On Linux the text ends with "asked for default (core), OpenGLES (compatibility)".
    return make_error("no suitable GPU adapter: " + why + "; asked for " + asked);
}

}  // namespace vellmora
