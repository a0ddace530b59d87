// The game's frame against a real window surface (the run has an X server of its
// own): a surface reported outdated or lost is configured again and the next frame
// draws; any other surface error is logged once; a lost device ends the game with
// one fatal line naming the reason.
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "app/app.h"
#include "common/fatal.h"
#include "engine/engine.h"
#include "session/session.h"

namespace vellmora {
namespace {

constexpr uint32_t FRAME_NANOS = 16'666'667;

class Frame : public ::testing::Test {
protected:
    // One window and one start-up for the whole run: start-up generates a world.
    static void SetUpTestSuite() {
        install_logger();
        log_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
        spdlog::default_logger()->sinks().push_back(log_);
        Result<Window> window = Window::create(WINDOW_TITLE, WINDOW_WIDTH, WINDOW_HEIGHT);
        if (!window) fatal(window.error().message);
        window_ = new Window(std::move(window.value()));
        StartupTimings timings;
        auto atlas = std::make_unique<Atlas>();
        std::ostringstream atlas_lines;
        if (Status loaded = atlas->load({}, atlas_lines); !loaded) fatal(loaded.error().message);
        WorldBuild build(*atlas, 1);
        Result<Engine> engine =
            Engine::create(*window_, {}, std::move(atlas), DataFolder{}, Settings{}, timings);
        if (!engine) fatal(engine.error().message);
        engine_ = new Engine(std::move(engine.value()));
        Result<BuiltWorld> built = build.wait();
        if (!built) fatal(built.error().message);
        Result<Session> session =
            Session::create(*engine_, std::move(built.value()), std::nullopt, Keeping::Never);
        if (!session) fatal(session.error().message);
        session_ = new Session(std::move(session.value()));
    }

    static void TearDownTestSuite() {
        delete session_;  // its buffers belong to the engine's device
        delete engine_;   // before the window its surface belongs to
        delete window_;
    }

    Engine& app() { return *engine_; }
    FrameResult render() {
        const WorldFrame world = session_->frame(engine_->width(), engine_->height(), false);
        return engine_->render(&world, 0, FRAME_NANOS);
    }
    // Lines logged since the last call that contain `text`.
    static int logged(const std::string& text) {
        int n = 0;
        for (const std::string& line : log_->last_formatted()) n += line.find(text) != std::string::npos;
        return n;
    }
    static void clear_log() {
        // The ring buffer has no clear: fill it with lines that match nothing.
        for (int i = 0; i < 64; ++i) spdlog::default_logger()->log(spdlog::level::err, "-");
    }

    static inline Window* window_ = nullptr;
    static inline Engine* engine_ = nullptr;
    static inline Session* session_ = nullptr;
    static inline std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> log_;
};

TEST_F(Frame, AnOutdatedOrLostSurfaceIsConfiguredAgainAndTheNextFrameDraws) {
    for (const FrameResult reported : {FrameResult::Outdated, FrameResult::Lost}) {
        SCOPED_TRACE(reported == FrameResult::Outdated ? "outdated" : "lost");
        SurfaceErrorLog surface_log;
        ASSERT_EQ(render(), FrameResult::Presented);
        ASSERT_TRUE(app().finish_frame(FrameResult::Presented, surface_log).ok());
        // A surface without a configuration gives no textures until it is configured again.
        app().context().surface.Unconfigure();
        ASSERT_EQ(render(), FrameResult::Error);
        ASSERT_TRUE(app().finish_frame(reported, surface_log).ok());

        const uint32_t errors = app().context().errors->count;
        EXPECT_EQ(render(), FrameResult::Presented);
        EXPECT_TRUE(app().finish_frame(FrameResult::Presented, surface_log).ok());
        EXPECT_EQ(app().context().errors->count, errors) << app().context().errors->last;
        EXPECT_EQ(app().context().config.width, WINDOW_WIDTH);
        EXPECT_EQ(app().context().config.height, WINDOW_HEIGHT);
    }
}

TEST_F(Frame, AnotherSurfaceErrorIsLoggedOnceUntilAFrameDraws) {
    const std::string ours = "surface texture could not be acquired";
    const std::string dawns = "is not configured";
    SurfaceErrorLog surface_log;
    for (int episode = 1; episode <= 2; ++episode) {
        SCOPED_TRACE("episode " + std::to_string(episode));
        clear_log();
        // A GPU error is logged when it differs from the one before: forget earlier ones.
        app().context().errors->last.clear();
        app().context().surface.Unconfigure();
        for (int i = 0; i < 4; ++i) {
            const FrameResult result = render();
            ASSERT_EQ(result, FrameResult::Error);
            ASSERT_TRUE(app().finish_frame(result, surface_log).ok());
        }
        EXPECT_EQ(logged(ours), 1);
        EXPECT_EQ(logged(dawns), 1) << "the GPU's own error repeats every frame";
        // It clears: the next run of errors is reported again.
        app().resize(app().context().config.width, app().context().config.height);
        ASSERT_EQ(render(), FrameResult::Presented);
        ASSERT_TRUE(app().finish_frame(FrameResult::Presented, surface_log).ok());
    }
}

TEST_F(Frame, ALostDeviceEndsTheGameWithOneFatalLineNamingTheReason) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // What the frame loop does after each frame, with a device lost before it.
    const auto lose_and_go_on = [&] {
        app().context().device.ForceLoss(wgpu::DeviceLostReason::Unknown, "forced by the test");
        SurfaceErrorLog surface_log;
        const FrameResult result = render();
        if (Status finished = app().finish_frame(result, surface_log); !finished) {
            fatal(finished.error().message);
        }
        std::exit(0);
    };
    EXPECT_EXIT(lose_and_go_on(), ::testing::ExitedWithCode(1),
                "(^|\n)vellmora: fatal: the GPU device was lost \\(unknown reason: forced by the test\\)\n");
}

}  // namespace
}  // namespace vellmora
