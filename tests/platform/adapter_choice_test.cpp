/*
 * Runs the choice of a GPU adapter against scripted driver answers, so no GPU is needed. Each case
 * lists what the driver stack offers; a callback handed to choose_adapter looks up the request
 * there and records it. The test then compares the recorded requests, in order, with the expected
 * ones, and the result with the expected adapter or error. A second test refuses all requests and
 * pins the full text of the error.
 */
#include "context/adapter_choice.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace vellmora {
namespace {

using B = wgpu::BackendType;
using L = wgpu::FeatureLevel;

// What the driver stack answers to one request; requests not listed get nothing.
struct Offer {
    AdapterRequest request;
    // The backend the adapter turns out to have, which can differ from the one asked for: a
    // request with an undefined backend may be answered by Vulkan, or by Null.
    B backend;
};

// One scripted start-up: what is offered, which requests must be made and what must come of them.
struct Case {
    const char* name;
    GpuPlatform platform;
    std::vector<Offer> offers;
    // The request whose adapter is taken, or nullopt when start-up must stop.
    std::optional<AdapterRequest> chosen;
    std::vector<AdapterRequest> asked;  // every request made, in order
    // Read only when no adapter is expected. The empty default is found in any message, so a
    // refusing case has to fill it in for the check to mean something.
    const char* error_mentions = "";    // part of the error message when none is taken
};

// Two requests count as equal when backend and feature level agree; no other field is looked at.
bool same(const AdapterRequest& a, const AdapterRequest& b) {
    return a.backend == b.backend && a.level == b.level;
}

// An undefined backend leaves the pick to Dawn. These constants spell out the expected requests
// here, independently of the table in adapter_requests, so a change to that table shows up as a
// failed case.
const AdapterRequest LINUX_DEFAULT{B::Undefined, L::Undefined};
const AdapterRequest LINUX_GLES{B::OpenGLES, L::Compatibility};
const AdapterRequest WIN_DEFAULT{B::Undefined, L::Core};
const AdapterRequest WIN_DEFAULT_COMPAT{B::Undefined, L::Compatibility};
const AdapterRequest WIN_VULKAN{B::Vulkan, L::Core};
const AdapterRequest WIN_VULKAN_COMPAT{B::Vulkan, L::Compatibility};
const AdapterRequest WIN_D3D11{B::D3D11, L::Core};
const AdapterRequest WIN_D3D11_COMPAT{B::D3D11, L::Compatibility};
// The full Windows order, reached when nothing before the last request is accepted: default,
// Vulkan, then D3D11, with the core level before the compatibility level for each.
const std::vector<AdapterRequest> ALL_WINDOWS = {WIN_DEFAULT,       WIN_DEFAULT_COMPAT, WIN_VULKAN,
                                                 WIN_VULKAN_COMPAT, WIN_D3D11,          WIN_D3D11_COMPAT};

TEST(AdapterChoice, TakesTheFirstAdapterThatIsNotTheNullBackend) {
    // In the Wine case the default request gets Null at both levels and is passed over twice, then
    // Vulkan at the core level is accepted as the third request, and D3D11 is not asked for.
    // Several cases offer a later adapter as well, to show that the search stops at the first
    // usable one.
    const Case cases[] = {
        {"linux, a real GPU",
         GpuPlatform::Linux,
         {{LINUX_DEFAULT, B::Vulkan}},
         LINUX_DEFAULT,
         {LINUX_DEFAULT}},
        {"linux, lavapipe refused: Null by default, then llvmpipe on OpenGL ES",
         GpuPlatform::Linux,
         {{LINUX_DEFAULT, B::Null}, {LINUX_GLES, B::OpenGLES}},
         LINUX_GLES,
         {LINUX_DEFAULT, LINUX_GLES}},
        {"linux, no default adapter at all",
         GpuPlatform::Linux,
         {{LINUX_GLES, B::OpenGLES}},
         LINUX_GLES,
         {LINUX_DEFAULT, LINUX_GLES}},
        {"windows, a real GPU answers the default request",
         GpuPlatform::Windows,
         {{WIN_DEFAULT, B::D3D12}, {WIN_VULKAN, B::Vulkan}},
         WIN_DEFAULT,
         {WIN_DEFAULT}},
        {"windows under Wine: Null by default, Vulkan at the core level",
         GpuPlatform::Windows,
         {{WIN_DEFAULT, B::Null}, {WIN_DEFAULT_COMPAT, B::Null}, {WIN_VULKAN, B::Vulkan}},
         WIN_VULKAN,
         {WIN_DEFAULT, WIN_DEFAULT_COMPAT, WIN_VULKAN}},
        {"windows, an old GPU only at the compatibility level by default",
         GpuPlatform::Windows,
         {{WIN_DEFAULT_COMPAT, B::D3D11}, {WIN_VULKAN, B::Vulkan}},
         WIN_DEFAULT_COMPAT,
         {WIN_DEFAULT, WIN_DEFAULT_COMPAT}},
        {"windows, Vulkan only at the compatibility level",
         GpuPlatform::Windows,
         {{WIN_VULKAN_COMPAT, B::Vulkan}, {WIN_D3D11, B::D3D11}},
         WIN_VULKAN_COMPAT,
         {WIN_DEFAULT, WIN_DEFAULT_COMPAT, WIN_VULKAN, WIN_VULKAN_COMPAT}},
        {"windows, D3D11 at the core level after Vulkan gave nothing",
         GpuPlatform::Windows,
         {{WIN_VULKAN, B::Null}, {WIN_D3D11, B::D3D11}, {WIN_D3D11_COMPAT, B::D3D11}},
         WIN_D3D11,
         {WIN_DEFAULT, WIN_DEFAULT_COMPAT, WIN_VULKAN, WIN_VULKAN_COMPAT, WIN_D3D11}},
        {"windows, D3D11 only at the compatibility level, the last request",
         GpuPlatform::Windows,
         {{WIN_D3D11_COMPAT, B::D3D11}},
         WIN_D3D11_COMPAT,
         ALL_WINDOWS},
        {"linux, only the Null backend",
         GpuPlatform::Linux,
         {{LINUX_DEFAULT, B::Null}, {LINUX_GLES, B::Null}},
         std::nullopt,
         {LINUX_DEFAULT, LINUX_GLES},
         "only Dawn's Null backend"},
        {"windows, only the Null backend is offered",
         GpuPlatform::Windows,
         {{WIN_DEFAULT, B::Null},
          {WIN_DEFAULT_COMPAT, B::Null},
          {WIN_VULKAN, B::Null},
          {WIN_VULKAN_COMPAT, B::Null},
          {WIN_D3D11, B::Null},
          {WIN_D3D11_COMPAT, B::Null}},
         std::nullopt,
         ALL_WINDOWS,
         "only Dawn's Null backend"},
        {"windows, no adapter at all",
         GpuPlatform::Windows,
         {},
         std::nullopt,
         ALL_WINDOWS,
         "no request returned an adapter"},
    };
    for (const Case& c : cases) {
        std::vector<AdapterRequest> asked;
        // The first matching offer answers. A request without an offer gets an empty backend and a
        // message, which is a different refusal from an offer of the Null backend.
        const auto ask = [&](const AdapterRequest& request) {
            asked.push_back(request);
            for (const Offer& offer : c.offers) {
                if (same(offer.request, request)) return AdapterAnswer{offer.backend, ""};
            }
            return AdapterAnswer{std::nullopt, "no adapter for " + describe_request(request)};
        };
        Result<AdapterChoice> choice = choose_adapter(c.platform, ask);

        // The sizes are asserted first, because the loop below indexes both lists by the same
        // number.
        ASSERT_EQ(asked.size(), c.asked.size()) << c.name;
        for (size_t i = 0; i < asked.size(); ++i)
            EXPECT_TRUE(same(asked[i], c.asked[i]))
                << c.name << ": request " << i << " was " << describe_request(asked[i]);
        if (!c.chosen) {
            // The streamed text is evaluated only if the assertion fails, which is when the choice
            // holds a value, so choice->backend can be read there.
            ASSERT_FALSE(choice.ok()) << c.name << ": took " << backend_name(choice->backend);
            const std::string& message = choice.error().message;
            EXPECT_TRUE(message.starts_with("no suitable GPU adapter: ")) << c.name << ": " << message;
            EXPECT_NE(message.find(c.error_mentions), std::string::npos) << c.name << ": " << message;
            continue;
        }
        ASSERT_TRUE(choice.ok()) << c.name << ": " << choice.error().message;
        // The choice carries an index into the platform's request table, not the request itself,
        // so it is looked up before it is compared.
        const AdapterRequest& taken = adapter_requests(c.platform)[choice->request];
        EXPECT_TRUE(same(taken, *c.chosen)) << c.name << ": took " << describe_request(taken);
        EXPECT_NE(choice->backend, B::Null) << c.name;
    }
}

TEST(AdapterChoice, TheStopMessageNamesEveryRequestAndDawnsLastAnswer) {
    // Each refusal names its own request, so the "last answer" in the message shows which one was
    // kept: that of D3D11 at the compatibility level, the sixth.
    const auto refuse = [](const AdapterRequest& request) {
        return AdapterAnswer{std::nullopt, "refused " + describe_request(request)};
    };
    Result<AdapterChoice> choice = choose_adapter(GpuPlatform::Windows, refuse);
    ASSERT_FALSE(choice.ok());
    EXPECT_EQ(choice.error().message,
              "no suitable GPU adapter: no request returned an adapter (last answer: refused D3D11 "
              "(compatibility)); asked for default (core), default (compatibility), Vulkan (core), Vulkan "
              "(compatibility), D3D11 (core), D3D11 (compatibility)");
}

}  // namespace
}  // namespace vellmora
