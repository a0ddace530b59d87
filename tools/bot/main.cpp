// vellmora-bot: a headless player for tests and the load benchmark. It joins a
// server, flies a random walk around where it starts, and breaks or places a
// block within reach a few times a second; after --seconds it stops, waits for
// its last answers and the others' edits (--linger), prints one report line and
// leaves.
//
//   vellmora-bot --server HOST[:PORT] --name NAME [--seed N] [--seconds S]
//                [--edits-per-second N] [--linger S] [--password-file PATH] [--round-trips FILE]
//                [--stand-at DX,DZ]
//
// --help prints one line per option.
//
// With --stand-at it walks to that offset from where it starts and stands there
// (for benchmarks of the game with others in view).
//
// Run from the folder holding resources/, as the game and the server are.
//
// The report: join time, edits asked, applied and refused, the edit round trip's
// median and 99th percentile, the bytes per second received while playing, and
// the hash of its world replica (the server prints the same hash of its own).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "auth/auth.h"
#include "client/client.h"
#include "common/fatal.h"
#include "common/paths.h"
#include "fingerprint/fingerprint.h"
#include "options/options.h"
#include "player/player.h"
#include "targeting/targeting.h"

namespace vellmora {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view USAGE =
    "usage: vellmora-bot --server HOST[:PORT] --name NAME [--seed N] [--seconds S] [--edits-per-second N] "
    "[--linger S] [--password-file PATH] [--round-trips FILE] [--stand-at DX,DZ]";
// --help: the usage line, then one line per option.
constexpr std::string_view HELP =
    "  --server HOST[:PORT]     the server to join (default 127.0.0.1, port 28462)\n"
    "  --name NAME              the name it plays under (required)\n"
    "  --seed N                 the seed of its walk and its edits (default 1)\n"
    "  --seconds S              how long it plays (default 10)\n"
    "  --edits-per-second N     the edits it asks for a second (default 5; 0: none)\n"
    "  --linger S               how long it then waits for its last answers (default 2)\n"
    "  --password-file PATH     the server's password, read from the file's first line\n"
    "  --round-trips FILE       write every edit's round trip in ms to FILE, one a line\n"
    "  --stand-at DX,DZ         walk to this offset from the start (at most 64 each way) and stay\n"
    "  --help, -h               print this help and exit\n";
constexpr float BOT_SPEED = 4.0f;          // blocks per second, about walking speed
constexpr float WANDER_RADIUS = 10.0f;     // around the first pose
constexpr float BOT_REACH = REACH - 1.0f;  // within the game's reach, whatever the pose's lag

struct BotOptions {
    std::string server = "127.0.0.1";
    uint16_t port = DEFAULT_PORT;
    std::string name;
    uint64_t seed = 1;
    double seconds = 10, edits_per_second = 5, linger = 2;
    std::optional<std::string> password_file;
    std::optional<std::string> round_trips;  // every edit's round trip in ms, a line each
    std::optional<glm::vec2> stand_at;       // an offset from the start to walk to and stay at
    bool help = false;                       // --help / -h: print HELP and exit 0
};

std::optional<double> parse_seconds(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || !(value >= 0) || value > 1e6)
        return std::nullopt;
    return value;
}

std::optional<BotOptions> parse(const std::vector<std::string>& args) {
    BotOptions o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view name = args[i];
        if (name == "--help" || name == "-h") {
            o.help = true;
            continue;
        }
        if (i + 1 == args.size()) return std::nullopt;
        const std::string_view value = args[++i];
        if (name == "--server") {
            const size_t colon = value.rfind(':');
            o.server = std::string(value.substr(0, colon));
            if (colon != std::string_view::npos) {
                const std::optional<uint64_t> port = parse_u64(value.substr(colon + 1));
                if (!port || *port > 65535) return std::nullopt;
                o.port = static_cast<uint16_t>(*port);
            }
        } else if (name == "--name") {
            o.name = std::string(value);
        } else if (name == "--seed") {
            const std::optional<uint64_t> seed = parse_u64(value);
            if (!seed) return std::nullopt;
            o.seed = *seed;
        } else if (name == "--seconds" || name == "--edits-per-second" || name == "--linger") {
            const std::optional<double> v = parse_seconds(value);
            if (!v) return std::nullopt;
            (name == "--seconds" ? o.seconds : name == "--linger" ? o.linger : o.edits_per_second) = *v;
        } else if (name == "--password-file") {
            o.password_file = std::string(value);
        } else if (name == "--round-trips") {
            o.round_trips = std::string(value);
        } else if (name == "--stand-at") {
            const size_t comma = value.find(',');
            if (comma == std::string_view::npos) return std::nullopt;
            float offset[2];
            for (int i = 0; i < 2; ++i) {
                const std::string_view part = i == 0 ? value.substr(0, comma) : value.substr(comma + 1);
                const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), offset[i]);
                if (error != std::errc{} || end != part.data() + part.size() || !(std::abs(offset[i]) <= 64.0f))
                    return std::nullopt;
            }
            o.stand_at = glm::vec2(offset[0], offset[1]);
        } else {
            return std::nullopt;
        }
    }
    if (!o.help && (o.name.empty() || o.server.empty())) return std::nullopt;
    return o;
}

double percentile(const std::deque<double>& samples, double p) {
    if (samples.empty()) return 0;
    std::vector<double> values(samples.begin(), samples.end());
    std::sort(values.begin(), values.end());
    const size_t index = static_cast<size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
    return values[std::min(index, values.size() - 1)];
}

// The bot's walk and its edits, drawn from its own seeded generator.
class Wanderer {
public:
    Wanderer(uint64_t seed, const Pose& start, std::optional<glm::vec2> stand_at)
        : random_(seed),
          home_(start.position),
          target_(stand_at ? start.position + glm::vec3(stand_at->x, 0.0f, stand_at->y) : start.position),
          standing_(stand_at.has_value()) {}

    // Moves the pose towards the current target for `dt` seconds, flying.
    void walk(Pose& pose, float dt) {
        glm::vec3 to = target_ - pose.position;
        const float distance = std::sqrt(to.x * to.x + to.y * to.y + to.z * to.z);
        if (distance < 0.1f) {
            if (standing_) return;
            std::uniform_real_distribution<float> around(-WANDER_RADIUS, WANDER_RADIUS);
            target_ = home_ + glm::vec3(around(random_), 0.0f, around(random_));
            return;
        }
        const float step = std::min(distance, BOT_SPEED * dt);
        pose.position += to * (step / distance);
        pose.yaw = std::atan2(to.z, to.x);
        pose.flying = true;
    }

    // A cell within reach and what to do to it: break a breakable block or place
    // into air outside the bot's own box; nullopt when the tries found nothing.
    std::optional<std::pair<EditKind, Cell>> pick_edit(const VoxelWorld& world, const Atlas& atlas,
                                                       const Pose& pose) {
        const glm::vec3 eye = pose.position + glm::vec3(0.0f, EYE_HEIGHT, 0.0f);
        std::uniform_int_distribution<int32_t> offset(-3, 3);
        for (int tries = 0; tries < 20; ++tries) {
            const Cell c{static_cast<int32_t>(std::floor(eye.x)) + offset(random_),
                         static_cast<int32_t>(std::floor(eye.y)) + offset(random_) - 2,
                         static_cast<int32_t>(std::floor(eye.z)) + offset(random_)};
            if (!world.has_chunk(chunk_of(c.x, c.y, c.z)) ||
                !cell_within_reach(eye, {c.x, c.y, c.z}, BOT_REACH))
                continue;
            const BlockId there = world.get_block(c.x, c.y, c.z);
            if (there == AIR) {
                if (box_overlaps_cell({pose.position, PLAYER_BOX_MIN, PLAYER_BOX_MAX}, c.x, c.y, c.z))
                    continue;
                return std::pair{EditKind::Place, c};
            }
            if (placeable_block(atlas, there)) return std::pair{EditKind::Break, c};
        }
        return std::nullopt;
    }

    BlockId pick_block(const Atlas& atlas) {
        std::uniform_int_distribution<uint32_t> any(FIRST_PLACEABLE_BLOCK, atlas.block_count() - 1);
        for (int tries = 0; tries < 20; ++tries)
            if (const BlockId id = static_cast<BlockId>(any(random_)); placeable_block(atlas, id)) return id;
        return FIRST_PLACEABLE_BLOCK;
    }

private:
    std::mt19937_64 random_;
    glm::vec3 home_, target_;
    bool standing_;  // walks to the target once, then stays
};

int run(const std::vector<std::string>& args) {
    set_fatal_program("vellmora-bot");
    const std::optional<BotOptions> options = parse(args);
    if (!options) {
        std::cerr << USAGE << "\n";
        return 2;
    }
    if (options->help) {
        std::cout << USAGE << "\n" << HELP;
        return 0;
    }
    Atlas atlas;
    std::ostringstream ignored;  // the content's "[Atlas] " lines are the server's business
    if (Status loaded = atlas.load({}, ignored); !loaded) {
        std::cerr << "vellmora-bot: " << loaded.error().message << "\n";
        return 1;
    }
    ClientSettings settings;
    settings.server = options->server;
    settings.port = options->port;
    settings.name = options->name;
    Result<ContentFingerprint> content = content_fingerprint();
    if (!content) {
        std::cerr << "vellmora-bot: " << content.error().message << "\n";
        return 1;
    }
    settings.content = *content;
    if (options->password_file) {
        Result<std::string> password = read_password_file(*options->password_file);
        if (!password) {
            std::cerr << "vellmora-bot: " << password.error().message << "\n";
            return 1;
        }
        settings.password = *password;
    }

    Result<NetClient> connected = NetClient::connect(settings, atlas);
    if (!connected) {
        std::cerr << "vellmora-bot: " << connected.error().message << "\n";
        return 1;
    }
    NetClient& client = *connected;
    const Clock::time_point join_deadline = Clock::now() + std::chrono::seconds(20);
    while (client.stage() != ClientStage::Playing && client.stage() != ClientStage::Closed &&
           Clock::now() < join_deadline)
        client.poll(10);
    if (client.stage() != ClientStage::Playing) {
        std::cerr << "vellmora-bot: " << options->name << ": "
                  << (client.ended() ? client.ended()->reason : std::string("no welcome within 20 s"))
                  << "\n";
        return 1;
    }

    Wanderer wanderer(options->seed, client.pose(), options->stand_at);
    const Clock::time_point start = Clock::now();
    const uint64_t bytes_at_start = client.bytes_received();
    const auto play_for = std::chrono::duration<double>(options->seconds);
    const auto edit_period =
        std::chrono::duration<double>(options->edits_per_second > 0 ? 1.0 / options->edits_per_second : 1e9);
    Clock::time_point last = start, next_edit = start;
    while (Clock::now() - start < play_for && client.stage() == ClientStage::Playing) {
        client.poll(5);
        const Clock::time_point now = Clock::now();
        Pose pose = client.pose();
        wanderer.walk(pose, std::chrono::duration<float>(now - last).count());
        last = now;
        client.set_pose(pose);
        if (now >= next_edit) {
            next_edit += std::chrono::duration_cast<Clock::duration>(edit_period);
            if (const auto edit = wanderer.pick_edit(client.world(), atlas, pose))
                client.edit(edit->first, edit->second, wanderer.pick_block(atlas));
        }
    }
    const double played = std::chrono::duration<double>(Clock::now() - start).count();
    const uint64_t bytes_played = client.bytes_received() - bytes_at_start;
    // Then still: the last answers, and the others' last edits.
    const Clock::time_point linger_end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                            std::chrono::duration<double>(options->linger));
    while ((Clock::now() < linger_end || client.pending_edits() > 0) &&
           client.stage() == ClientStage::Playing && Clock::now() < linger_end + std::chrono::seconds(10))
        client.poll(10);
    if (client.stage() != ClientStage::Playing) {
        std::cerr << "vellmora-bot: " << options->name << ": "
                  << (client.ended() ? client.ended()->reason : std::string("disconnected")) << "\n";
        return 1;
    }

    const ClientStats& stats = client.stats();
    std::printf(
        "bot %s: joined in %.0f ms with %u changes; %llu edits asked, %llu applied, %llu refused; %llu moves "
        "corrected; round trip p50 %.2f ms, p99 %.2f ms; received %.0f B/s; world hash %016llx\n",
        options->name.c_str(), stats.join_ms, stats.changes_received,
        static_cast<unsigned long long>(stats.edits_sent),
        static_cast<unsigned long long>(stats.edits_applied),
        static_cast<unsigned long long>(stats.edits_refused),
        static_cast<unsigned long long>(stats.corrections), percentile(stats.round_trip_ms, 0.5),
        percentile(stats.round_trip_ms, 0.99), static_cast<double>(bytes_played) / std::max(played, 1e-9),
        static_cast<unsigned long long>(world_hash(client.world())));
    std::fflush(stdout);
    if (options->round_trips) {
        std::ofstream samples(path_from_utf8(*options->round_trips), std::ios::trunc);
        for (double ms : stats.round_trip_ms) samples << ms << '\n';
    }
    client.close();
    return 0;
}

}  // namespace
}  // namespace vellmora

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    return vellmora::run(vellmora::arguments_from_wide(argc, argv));
}
#else
int main(int argc, char** argv) {
    return vellmora::run(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
#endif
