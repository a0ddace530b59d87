// The real vellmora-server as a child process on a loopback port the system
// picks, headless players in this process, and small helpers to drive both
// within bounded time.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/client.h"
#include "fingerprint/fingerprint.h"
#include "player/player.h"
#include "targeting/targeting.h"

namespace vellmora::net_test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

#ifdef _WIN32
inline constexpr int SIGKILL = 9;  // TerminateProcess
#endif

// This test process's id, for names no other run shares.
int process_id();

inline const Atlas& game_atlas() {
    static const Atlas atlas = [] {
        Atlas a;
        std::ostringstream ignored;
        if (!a.load(VM_SOURCE_DIR, ignored)) std::abort();
        return a;
    }();
    return atlas;
}

inline Fingerprint game_content() {
    static const Fingerprint content = [] {
        Result<ContentFingerprint> got = content_fingerprint(VM_SOURCE_DIR);
        if (!got) std::abort();
        return *got;
    }();
    return content;
}

inline BlockId block_named(const std::string& name) {
    const BlockDef* def = game_atlas().find_block({"vellmora", name});
    return def != nullptr ? static_cast<BlockId>(def->id) : AIR;
}

// A folder of its own for one test.
class TempFolder {
public:
    TempFolder() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = fs::temp_directory_path() / ("vellmora-net-" + std::to_string(process_id()) + "-" +
                                             info->test_suite_name() + "-" + info->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    fs::path operator/(const std::string& name) const { return root_ / name; }

private:
    fs::path root_;
};

// vellmora-server in a child process: its console on a pipe, its standard output read back.
class ServerProcess {
public:
    // Starts it with `args` plus --port 0 in the repository (its content), and waits
    // (up to 30 s) for the line naming its port.
    explicit ServerProcess(const std::vector<std::string>& args);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    uint16_t port() const { return port_; }
    bool running() const;

    void command(const std::string& line);

    // The next line of its output holding `part`, or "" after `timeout`.
    std::string read_line_with(const std::string& part, std::chrono::milliseconds timeout);

    // Sends `sig` (SIGKILL or SIGTERM; on Windows, TerminateProcess or Ctrl+C in
    // its console) and waits (up to 20 s) for the exit; the exit status, or -1.
    int kill(int sig);
    // The exit status, or -1 when it died of a signal or had to be killed after `timeout`.
    int wait_exit(std::chrono::milliseconds timeout);
    // "stop" on the console; the world hash from its last line, or nullopt.
    std::optional<uint64_t> stop();
    static std::optional<uint64_t> hash_in(const std::string& line);
    const std::string& output() const { return output_; }

    // The platform's process and its two pipes (server_process.cpp).
    class Child;

private:
    std::unique_ptr<Child> child_;
    uint16_t port_ = 0;
    std::string buffer_, output_;
};

inline ClientSettings settings_for(uint16_t port, const std::string& name,
                                   std::optional<std::string> password = std::nullopt) {
    ClientSettings s;
    s.port = port;
    s.name = name;
    s.password = std::move(password);
    s.content = game_content();
    return s;
}

// Polls every client until `done` holds or `timeout` passes; false on timeout.
inline bool pump(std::vector<NetClient*> clients, const std::function<bool()>& done,
                 std::chrono::milliseconds timeout = 15s) {
    const Clock::time_point deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        for (NetClient* c : clients) c->poll(2);
    }
    return true;
}

inline void pump_for(std::vector<NetClient*> clients, std::chrono::milliseconds time) {
    (void)pump(
        clients, [] { return false; }, time);
}

// Connects and waits for the welcome or the refusal.
inline NetClient join(const ClientSettings& settings) {
    Result<NetClient> client = NetClient::connect(settings, game_atlas());
    if (!client) std::abort();
    NetClient c = std::move(client.value());
    (void)pump({&c}, [&] { return c.stage() == ClientStage::Playing || c.stage() == ClientStage::Closed; });
    return c;
}

// Cells within the game's reach of the client's eye holding air (or, with
// `solid`, a block a player may break), nearest first.
inline std::vector<Cell> cells_near(const NetClient& client, bool solid, size_t count) {
    const Pose& pose = client.pose();
    const glm::vec3 eye = pose.position + glm::vec3(0.0f, EYE_HEIGHT, 0.0f);
    std::vector<std::pair<float, Cell>> found;
    const glm::ivec3 at(std::floor(eye.x), std::floor(eye.y), std::floor(eye.z));
    for (int dx = -3; dx <= 3; ++dx)
        for (int dy = -4; dy <= 2; ++dy)
            for (int dz = -3; dz <= 3; ++dz) {
                const Cell c{at.x + dx, at.y + dy, at.z + dz};
                if (!cell_within_reach(eye, {c.x, c.y, c.z}, REACH - 1.0f)) continue;
                if (box_overlaps_cell({pose.position, PLAYER_BOX_MIN, PLAYER_BOX_MAX}, c.x, c.y, c.z))
                    continue;
                const BlockId id = client.world().get_block(c.x, c.y, c.z);
                if (solid ? !placeable_block(game_atlas(), id) : id != AIR) continue;
                found.push_back({float(dx * dx + dy * dy + dz * dz), c});
            }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Cell> cells;
    for (size_t i = 0; i < found.size() && cells.size() < count; ++i) cells.push_back(found[i].second);
    return cells;
}

inline BlockId block_at(const NetClient& client, const Cell& c) {
    return client.world().get_block(c.x, c.y, c.z);
}

}  // namespace vellmora::net_test
