/*
 * Brings up a WebGPU device through Dawn and connects it to a window. create_context goes from
 * instance to surface to adapter to device, then reads what the surface supports and configures
 * it; each step needs the one before, and the first failure is returned as an error. Dawn answers
 * requests through callbacks, which wait_until turns into blocking calls by processing events. The
 * device's error callbacks write to a GpuErrors object whose ownership passes from GpuDevice to
 * Context. Later changes of size or vertical sync edit the stored configuration and apply it
 * again.
 */
#include "context/context.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "context/adapter_choice.h"

namespace vellmora {

namespace {

// A StringView comes in three forms: null data (read as empty), a length of WGPU_STRLEN for
// null-terminated text, or an explicit length with no terminator promised.
std::string to_string(wgpu::StringView view) {
    if (view.data == nullptr) return {};
    if (view.length == WGPU_STRLEN) return std::string(view.data);
    return std::string(view.data, view.length);
}

const char* error_type_name(wgpu::ErrorType type) {
    switch (type) {
        case wgpu::ErrorType::Validation:
            return "validation";
        case wgpu::ErrorType::OutOfMemory:
            return "out of memory";
        case wgpu::ErrorType::Internal:
            return "internal";
        default:
            return "unknown";
    }
}

// On success the adapter is set and the message empty; on failure the adapter stays null and the
// message holds Dawn's reason.
struct AdapterReply {
    wgpu::Adapter adapter;
    std::string message;
};

AdapterReply request_adapter(const wgpu::Instance& instance, const wgpu::RequestAdapterOptions& options) {
    AdapterReply answer;
    bool done = false;
    // The callback writes to this function's locals by reference, so the function must not return
    // before it has run; wait_until below ensures that.
    instance.RequestAdapter(
        &options, wgpu::CallbackMode::AllowProcessEvents,
        [&](wgpu::RequestAdapterStatus status, wgpu::Adapter adapter, wgpu::StringView message) {
            if (status == wgpu::RequestAdapterStatus::Success) {
                answer.adapter = std::move(adapter);
            } else {
                answer.message = to_string(message);
            }
            done = true;
        });
    wait_until(instance, done);
    return answer;
}

wgpu::BackendType backend_of(const wgpu::Adapter& adapter) {
    wgpu::AdapterInfo info;
    // An adapter that gives no info counts as Undefined, which choose_adapter accepts: it passes
    // over only a missing backend or Null.
    if (!adapter.GetInfo(&info)) return wgpu::BackendType::Undefined;
    return info.backendType;
}

std::string describe(const wgpu::Adapter& adapter) {
    wgpu::AdapterInfo info;
    if (!adapter.GetInfo(&info)) return "unknown adapter";
    return to_string(info.device) + " (" + backend_name(info.backendType) + ")";
}

// The library's WGPULimits is longer than the one our header declares: it has
// four more uint32_t fields at its end. wgpuAdapterGetLimits/wgpuDeviceGetLimits
// write the library's whole struct, and a device request reads it whole, so a
// header-sized WGPULimits would be overrun (or read past). Every WGPULimits handed
// to the library is therefore the head of this record, whose tail leaves more than
// enough room; the fields the header knows sit at the same offsets in both.
struct LibraryLimits {
    // Must stay the first member, so that a pointer to it is also a pointer to the whole record.
    WGPULimits limits;
    std::array<uint8_t, 256> tail;
};

// The adapter's supported limits; nullopt if the library does not answer.
std::optional<LibraryLimits> supported_limits(const wgpu::Adapter& adapter) {
    LibraryLimits supported;
    std::memset(&supported, 0, sizeof supported);  // nextInChain = nullptr
    // Without this check the zeros from memset would pass for real limits.
    if (wgpuAdapterGetLimits(adapter.Get(), &supported.limits) != WGPUStatus_Success) return std::nullopt;
    return supported;
}

void on_uncaptured_error(const wgpu::Device&, wgpu::ErrorType type, wgpu::StringView message,
                         GpuErrors* errors) {
    // Counted before the test for repeats, so count includes errors that are not logged. The
    // messages A, A, B, A log A, B, A and count 4.
    errors->count += 1;
    std::string text = to_string(message);
    // A lasting fault repeats its error every frame: it is logged once, until another comes.
    if (text != errors->last) spdlog::error("GPU {} error: {}", error_type_name(type), text);
    errors->last = std::move(text);
}

// Dawn's messages go on with indented lines of context; the first says what happened.
std::string first_line(std::string text) {
    // Without a newline find returns npos, and min then keeps the whole text. "Lost\r\n  context"
    // becomes "Lost\r" here, and the loop below strips the "\r".
    text.resize(std::min(text.find('\n'), text.size()));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
    return text;
}

const char* lost_reason_name(wgpu::DeviceLostReason reason) {
    switch (reason) {
        case wgpu::DeviceLostReason::Unknown:
            return "unknown reason";
        case wgpu::DeviceLostReason::Destroyed:
            return "destroyed";
        case wgpu::DeviceLostReason::CallbackCancelled:
            return "callback cancelled";
        case wgpu::DeviceLostReason::FailedCreation:
            return "failed creation";
        default:
            return "unlisted reason";
    }
}

void on_device_lost(const wgpu::Device&, wgpu::DeviceLostReason reason, wgpu::StringView message,
                    GpuErrors* errors) {
    // Our own destruction of the device at exit, or the instance going first.
    if (reason == wgpu::DeviceLostReason::Destroyed || reason == wgpu::DeviceLostReason::CallbackCancelled) {
        return;
    }
    // Gives text such as "unknown reason: " followed by the first line of Dawn's message.
    errors->lost = std::string(lost_reason_name(reason)) + ": " + first_line(to_string(message));
}

}  // namespace

wgpu::Instance create_instance() {
    // The library's instance descriptor differs from the header's: pass none.
    return wgpu::CreateInstance(nullptr);
}

// `done` is a reference, so the loop sees the write made by a callback during ProcessEvents. The
// callback must belong to a request on this same instance; if nothing sets the flag, the loop does
// not end.
void wait_until(const wgpu::Instance& instance, const bool& done) {
    while (!done) instance.ProcessEvents();
}

// Gets an adapter through choose_adapter, then a device from that adapter. With a null
// compatible_surface the adapter is not tied to a window.
Result<GpuDevice> request_gpu_device(const wgpu::Instance& instance,
                                     const wgpu::Surface* compatible_surface) {
    // Every answer is kept: the chosen one becomes the device's adapter.
    std::vector<wgpu::Adapter> adapters;
    const auto ask = [&](const AdapterRequest& request) {
        wgpu::RequestAdapterOptions options{};
        if (compatible_surface != nullptr) options.compatibleSurface = *compatible_surface;
        options.backendType = request.backend;
        options.featureLevel = request.level;
        AdapterReply reply = request_adapter(instance, options);
        AdapterAnswer answer{.backend = std::nullopt, .message = std::move(reply.message)};
        if (reply.adapter) answer.backend = backend_of(reply.adapter);
        spdlog::debug("Adapter request {}: {}", describe_request(request),
                      reply.adapter ? describe(reply.adapter) : "none, " + answer.message);
        // Null adapters are stored too: one entry per request keeps the positions equal to the
        // request indices, which the lookup by choice->request relies on. The move comes last
        // because the backend and the log line still read the reply.
        adapters.push_back(std::move(reply.adapter));
        return answer;
    };
    Result<AdapterChoice> choice = choose_adapter(THIS_PLATFORM, ask);
    if (!choice) return choice.error();

    GpuDevice gpu;
    // On the heap because the callbacks below keep a raw pointer to it: the address stays the same
    // while the GpuDevice is returned and its errors move into the Context.
    gpu.errors = std::make_unique<GpuErrors>();
    gpu.instance = instance;
    gpu.adapter = std::move(adapters[choice->request]);
    gpu.adapter_name = describe(gpu.adapter);

    // WebGPU's default limits, except the number of texture array layers: the
    // block texture array has one layer per block texture, and content may hold
    // more than the default 256. Every limit left undefined (all bits set, which
    // also covers the library's extra fields) keeps its default.
    LibraryLimits required;
    std::memset(&required, 0xFF, sizeof required);
    // The fill with 0xFF also hit this pointer, which the library would follow as a chained struct
    // if it were not null.
    required.limits.nextInChain = nullptr;
    // If the limits cannot be read, the layer count stays undefined and the device gets the
    // default.
    if (const auto supported = supported_limits(gpu.adapter))
        required.limits.maxTextureArrayLayers = supported->limits.maxTextureArrayLayers;
    wgpu::DeviceDescriptor descriptor{};
    // The cast passes the address of the record's head, so the library's longer read runs on into
    // the tail, which holds 0xFF as well.
    descriptor.requiredLimits = reinterpret_cast<const wgpu::Limits*>(&required.limits);
    descriptor.SetUncapturedErrorCallback(on_uncaptured_error, gpu.errors.get());
    descriptor.SetDeviceLostCallback(wgpu::CallbackMode::AllowProcessEvents, on_device_lost,
                                     gpu.errors.get());

    std::string device_message;
    bool done = false;
    gpu.adapter.RequestDevice(
        &descriptor, wgpu::CallbackMode::AllowProcessEvents,
        [&](wgpu::RequestDeviceStatus status, wgpu::Device device, wgpu::StringView message) {
            if (status == wgpu::RequestDeviceStatus::Success) {
                gpu.device = std::move(device);
            } else {
                device_message = to_string(message);
            }
            done = true;
        });
    wait_until(instance, done);
    // A null device is the sign of failure; the callback has then stored Dawn's reason.
    if (!gpu.device) return make_error("GPU device request failed: " + device_message);
    gpu.queue = gpu.device.GetQueue();
    return gpu;
}

// 0 means that the library did not report the limits.
uint32_t adapter_max_texture_array_layers(const wgpu::Adapter& adapter) {
    const auto supported = supported_limits(adapter);
    return supported ? supported->limits.maxTextureArrayLayers : 0;
}

uint32_t max_texture_array_layers(const wgpu::Device& device) {
    LibraryLimits limits;
    // Clears nextInChain before the library sees the struct. The call then writes past the
    // header's fields into the tail.
    std::memset(&limits, 0, sizeof limits);
    if (wgpuDeviceGetLimits(device.Get(), &limits.limits) != WGPUStatus_Success) return 0;
    return limits.limits.maxTextureArrayLayers;
}

// --- Choices --------------------------------------------------------------------------

bool is_srgb_format(wgpu::TextureFormat format) {
    using F = wgpu::TextureFormat;
    // Membership is decided by this list alone: an sRGB format left out of it would be passed over
    // by choose_surface_format as if it were linear.
    static constexpr std::array SRGB_FORMATS = {
        F::RGBA8UnormSrgb,     F::BGRA8UnormSrgb,     F::BC1RGBAUnormSrgb,   F::BC2RGBAUnormSrgb,
        F::BC3RGBAUnormSrgb,   F::BC7RGBAUnormSrgb,   F::ETC2RGB8UnormSrgb,  F::ETC2RGB8A1UnormSrgb,
        F::ETC2RGBA8UnormSrgb, F::ASTC4x4UnormSrgb,   F::ASTC5x4UnormSrgb,   F::ASTC5x5UnormSrgb,
        F::ASTC6x5UnormSrgb,   F::ASTC6x6UnormSrgb,   F::ASTC8x5UnormSrgb,   F::ASTC8x6UnormSrgb,
        F::ASTC8x8UnormSrgb,   F::ASTC10x5UnormSrgb,  F::ASTC10x6UnormSrgb,  F::ASTC10x8UnormSrgb,
        F::ASTC10x10UnormSrgb, F::ASTC12x10UnormSrgb, F::ASTC12x12UnormSrgb,
    };
    return std::find(SRGB_FORMATS.begin(), SRGB_FORMATS.end(), format) != SRGB_FORMATS.end();
}

// Takes the first sRGB format in the surface's order, so that the GPU encodes linear shader output
// as it writes. {BGRA8Unorm, BGRA8UnormSrgb} gives the second; with no sRGB format in the list,
// the first entry is taken.
Result<wgpu::TextureFormat> choose_surface_format(std::span<const wgpu::TextureFormat> formats) {
    if (formats.empty()) return make_error("the surface reports no texture formats");
    auto srgb = std::find_if(formats.begin(), formats.end(), is_srgb_format);
    return srgb != formats.end() ? *srgb : formats.front();
}

wgpu::PresentMode choose_present_mode(std::span<const wgpu::PresentMode> modes, bool vsync) {
    auto offered = [&](wgpu::PresentMode mode) {
        return std::find(modes.begin(), modes.end(), mode) != modes.end();
    };
    // Without vertical sync: no waiting at all where the surface allows, else
    // the newest frame replaces a waiting one.
    if (!vsync && offered(wgpu::PresentMode::Immediate)) return wgpu::PresentMode::Immediate;
    if (!vsync && offered(wgpu::PresentMode::Mailbox)) return wgpu::PresentMode::Mailbox;
    // Reached with vertical sync on, or with it off where neither mode above is offered.
    // FifoRelaxed waits for the refresh as Fifo does but shows a late frame at once. Fifo is
    // returned without a check because WebGPU requires surfaces to support it. For {Fifo,
    // Mailbox}, vsync on gives Fifo and off gives Mailbox.
    bool relaxed = std::find(modes.begin(), modes.end(), wgpu::PresentMode::FifoRelaxed) != modes.end();
    return relaxed ? wgpu::PresentMode::FifoRelaxed : wgpu::PresentMode::Fifo;
}

wgpu::TextureUsage choose_surface_usage(wgpu::TextureUsage supported) {
    wgpu::TextureUsage usage = wgpu::TextureUsage::RenderAttachment;
    // CopySrc lets a frame be copied out of the surface's texture. It is added only where
    // supported, since configuring with an unsupported usage is a validation error.
    if (supported & wgpu::TextureUsage::CopySrc) usage |= wgpu::TextureUsage::CopySrc;
    return usage;
}

Result<wgpu::CompositeAlphaMode> choose_alpha_mode(std::span<const wgpu::CompositeAlphaMode> modes) {
    if (modes.empty()) return make_error("the surface reports no alpha modes");
    return modes.front();
}

// --- Depth texture ------------------------------------------------------------------------

wgpu::ShaderModule create_wgsl_module(const wgpu::Device& device, const char* label, const char* source) {
    wgpu::ShaderSourceWGSL wgsl;
    wgsl.code = source;
    wgpu::ShaderModuleDescriptor desc;
    // Chained by pointer, so wgsl has to live until CreateShaderModule returns.
    desc.nextInChain = &wgsl;
    desc.label = label;
    return device.CreateShaderModule(&desc);
}

wgpu::VertexBufferLayout vertex_buffer_layout(std::span<const wgpu::VertexAttribute> attributes,
                                              uint64_t stride, wgpu::VertexStepMode step) {
    wgpu::VertexBufferLayout layout;
    layout.stepMode = step;
    layout.arrayStride = stride;
    layout.attributeCount = attributes.size();
    // The layout points at the caller's attributes and does not copy them; they must outlive every
    // use of the returned layout.
    layout.attributes = attributes.data();
    return layout;
}

// Nearest filtering throughout takes a single texel from a single mip level, so texels keep hard
// edges. Clamping stops coordinates just outside 0..1 from wrapping round to the opposite edge.
wgpu::Sampler create_default_sampler(const wgpu::Device& device, std::string_view label) {
    wgpu::SamplerDescriptor desc{};
    desc.label = label;
    desc.addressModeU = wgpu::AddressMode::ClampToEdge;
    desc.addressModeV = wgpu::AddressMode::ClampToEdge;
    desc.addressModeW = wgpu::AddressMode::ClampToEdge;
    desc.magFilter = wgpu::FilterMode::Nearest;
    desc.minFilter = wgpu::FilterMode::Nearest;
    desc.mipmapFilter = wgpu::MipmapFilterMode::Nearest;
    desc.lodMinClamp = 0.0f;
    desc.lodMaxClamp = 32.0f;
    // WebGPU allows a value above 1 only when all three filters are linear.
    desc.maxAnisotropy = 1;
    return device.CreateSampler(&desc);
}

Texture create_depth_texture(const wgpu::Device& device, uint32_t width, uint32_t height,
                             std::string_view label) {
    wgpu::TextureDescriptor texture_desc{};
    texture_desc.label = label;
    texture_desc.size = {width, height, 1};
    texture_desc.mipLevelCount = 1;
    texture_desc.sampleCount = 1;
    texture_desc.dimension = wgpu::TextureDimension::e2D;
    texture_desc.format = DEPTH_FORMAT;
    // TextureBinding lets a later pass read the depth in a shader, besides drawing into it.
    texture_desc.usage = wgpu::TextureUsage::RenderAttachment | wgpu::TextureUsage::TextureBinding;

    Texture depth;
    depth.texture = device.CreateTexture(&texture_desc);
    depth.view = depth.texture.CreateView();

    wgpu::SamplerDescriptor sampler_desc{};
    sampler_desc.label = label;
    sampler_desc.addressModeU = wgpu::AddressMode::ClampToEdge;
    sampler_desc.addressModeV = wgpu::AddressMode::ClampToEdge;
    sampler_desc.addressModeW = wgpu::AddressMode::ClampToEdge;
    sampler_desc.magFilter = wgpu::FilterMode::Linear;
    sampler_desc.minFilter = wgpu::FilterMode::Linear;
    sampler_desc.mipmapFilter = wgpu::MipmapFilterMode::Nearest;
    // Makes this a comparison sampler: a shader gets the result of "reference <= stored depth",
    // not the depth itself. Linear filtering blends those results, so three passes among four
    // equally weighted texels give 0.75.
    sampler_desc.compare = wgpu::CompareFunction::LessEqual;
    sampler_desc.lodMinClamp = 0.0f;
    sampler_desc.lodMaxClamp = 100.0f;
    sampler_desc.maxAnisotropy = 1;
    depth.sampler = device.CreateSampler(&sampler_desc);
    return depth;
}

// --- Context -------------------------------------------------------------------------------

namespace {

Result<wgpu::Surface> create_surface(const wgpu::Instance& instance, const NativeWindow& window) {
    // All three are declared outside the switch because the descriptor keeps a pointer to the
    // chosen one until CreateSurface has run.
    wgpu::SurfaceSourceXlibWindow xlib;
    wgpu::SurfaceSourceWaylandSurface wayland;
    wgpu::SurfaceSourceWindowsHWND hwnd;
    wgpu::SurfaceDescriptor descriptor{};
    switch (window.kind) {
        case NativeWindow::Kind::Xlib:
            xlib.display = window.display;
            xlib.window = window.x11_window;
            descriptor.nextInChain = &xlib;
            break;
        case NativeWindow::Kind::Wayland:
            wayland.display = window.display;
            wayland.surface = window.surface;
            descriptor.nextInChain = &wayland;
            break;
        // Here the generic fields carry Win32 handles: display is the HINSTANCE and surface the
        // HWND.
        case NativeWindow::Kind::Win32:
            hwnd.hinstance = window.display;
            hwnd.hwnd = window.surface;
            descriptor.nextInChain = &hwnd;
            break;
    }
    wgpu::Surface surface = instance.CreateSurface(&descriptor);
    if (!surface) return make_error("could not create the window's GPU surface");
    return surface;
}

}  // namespace

Result<Context> create_context(const NativeWindow& window, uint32_t width, uint32_t height) {
    // Tested before any GPU work, because a surface cannot be configured with a zero width or
    // height.
    if (!is_drawable_size(width, height)) return make_error("the window has no drawable area");
    wgpu::Instance instance = create_instance();
    if (!instance) return make_error("could not create the GPU instance");

    Result<wgpu::Surface> surface = create_surface(instance, window);
    if (!surface) return surface.error();

    // The surface has to exist by now, as the adapter is requested to be compatible with it.
    Result<GpuDevice> gpu = request_gpu_device(instance, &surface.value());
    if (!gpu) return gpu.error();

    wgpu::SurfaceCapabilities caps;
    if (!surface->GetCapabilities(gpu->adapter, &caps)) {
        return make_error("could not read the surface capabilities");
    }
    // The spans made from caps view arrays that caps owns and frees when it goes out of scope, so
    // what is needed later must be copied.
    Result<wgpu::TextureFormat> format = choose_surface_format({caps.formats, caps.formatCount});
    if (!format) return format.error();
    Result<wgpu::CompositeAlphaMode> alpha = choose_alpha_mode({caps.alphaModes, caps.alphaModeCount});
    if (!alpha) return alpha.error();

    Context context;
    context.errors = std::move(gpu->errors);
    context.instance = std::move(instance);
    context.surface = std::move(surface.value());
    context.device = std::move(gpu->device);
    context.queue = std::move(gpu->queue);
    context.adapter_name = std::move(gpu->adapter_name);

    // The configuration stays in the Context: set_vsync and resize change single fields and pass
    // the whole of it to Configure again.
    context.config.device = context.device;
    context.config.usage = choose_surface_usage(caps.usages);
    context.config.format = *format;
    context.config.width = width;
    context.config.height = height;
    // Copied because set_vsync chooses from these modes again after caps is gone.
    context.present_modes.assign(caps.presentModes, caps.presentModes + caps.presentModeCount);
    context.config.presentMode = choose_present_mode(context.present_modes);
    context.config.alphaMode = *alpha;
    context.config.viewFormatCount = 0;
    context.config.viewFormats = nullptr;
    context.surface.Configure(&context.config);
    // The adapter is released here; the instance stays for event processing.
    return context;
}

void Context::set_vsync(bool vsync) {
    const wgpu::PresentMode mode = choose_present_mode(present_modes, vsync);
    // Skips a needless reconfiguration. A surface that offers only Fifo gives Fifo for both
    // settings, so switching vsync there changes nothing.
    if (mode == config.presentMode) return;
    config.presentMode = mode;
    surface.Configure(&config);
}

// The size goes to Configure as given, so the caller must pass a drawable one, as create_context
// demands at the start. Format, usage and present mode stay as they were.
void Context::resize(uint32_t width, uint32_t height) {
    config.width = width;
    config.height = height;
    surface.Configure(&config);
}

}  // namespace vellmora
