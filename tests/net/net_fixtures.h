// The real vellmora-server as a child process on a loopback port the system
// picks, headless players in this process, and small helpers to drive both
// within bounded time.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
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
        root_ = fs::temp_directory_path() / ("vellmora-net-" + std::to_string(::getpid()) + "-" +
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
    explicit ServerProcess(const std::vector<std::string>& args) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::close(in[1]);
            ::close(out[0]);
            // The content is read below the working directory.
            if (::chdir(VM_SOURCE_DIR) != 0) ::_exit(126);
            std::vector<std::string> all = {VM_BINARY_DIR "/vellmora-server", "--port", "0"};
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (std::string& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::setenv("VELLMORA_LOG", "warn", 1);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        const std::string line = read_line_with("listening on UDP port ", 30s);
        if (!line.empty()) port_ = static_cast<uint16_t>(std::stoi(line.substr(line.rfind(' ') + 1)));
    }
    ~ServerProcess() {
        if (pid_ > 0) kill(SIGKILL);
        if (stdin_ >= 0) ::close(stdin_);
        if (stdout_ >= 0) ::close(stdout_);
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    uint16_t port() const { return port_; }
    bool running() const { return port_ != 0 && pid_ > 0; }

    void command(const std::string& line) {
        const std::string text = line + "\n";
        EXPECT_EQ(::write(stdin_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    // The next line of its output holding `part`, or "" after `timeout`.
    std::string read_line_with(const std::string& part, std::chrono::milliseconds timeout) {
        const Clock::time_point deadline = Clock::now() + timeout;
        for (;;) {
            for (size_t end; (end = buffer_.find('\n')) != std::string::npos;) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                output_ += line + "\n";
                if (line.find(part) != std::string::npos) return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return "";
            pollfd fd{stdout_, POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            const ssize_t got = ::read(stdout_, chunk, sizeof chunk);
            if (got <= 0) return "";
            buffer_.append(chunk, static_cast<size_t>(got));
        }
    }

    // Sends `sig` and waits (up to 20 s) for the exit; the exit status, or -1.
    int kill(int sig) {
        if (pid_ <= 0) return -1;
        ::kill(pid_, sig);
        return wait_exit(20s);
    }
    int wait_exit(std::chrono::milliseconds timeout) {
        const Clock::time_point deadline = Clock::now() + timeout;
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                pid_ = -1;
                return -1;
            }
            std::this_thread::sleep_for(10ms);
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // "stop" on the console; the world hash from its last line, or nullopt.
    std::optional<uint64_t> stop() {
        command("stop");
        const std::string line = read_line_with("world hash ", 20s);
        EXPECT_EQ(wait_exit(20s), 0);
        return hash_in(line);
    }
    static std::optional<uint64_t> hash_in(const std::string& line) {
        const size_t at = line.rfind("world hash ");
        if (at == std::string::npos) return std::nullopt;
        return std::stoull(line.substr(at + 11), nullptr, 16);
    }
    const std::string& output() const { return output_; }

private:
    pid_t pid_ = -1;
    int stdin_ = -1, stdout_ = -1;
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
