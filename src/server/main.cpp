// vellmora-server: the dedicated server. Loads the content, opens (or makes) the
// world file, generates the seed's terrain and restores the stored changes onto
// it, then serves players over UDP until told to stop by its console ("stop"),
// SIGINT or SIGTERM: then everything is saved, every player is told "server
// stopped", and it exits with status 0.
//
// The loop: wait for the transport's next event (at most until the next pose
// tick), hand every event of the batch to the game rules, answer the console,
// save the batch's edits in one transaction, and only then send what the rules
// queued, so no player hears of an edit the world file does not hold.
#include <spdlog/cfg/helpers.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "common/fatal.h"
#include "common/paths.h"
#include "generator/generator.h"
#include "server/console.h"
#include "server/server.h"
#include "server/server_options.h"

namespace vellmora {
namespace {

using Clock = std::chrono::steady_clock;

// Set from a signal handler (Linux) or the console's handler thread (Windows).
std::atomic<int> stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may only touch a lock-free atomic");

#ifdef _WIN32
// Set once the world is saved. Windows ends the process as soon as the handler of
// a console close, log-off or shutdown returns, so that handler waits for it.
std::atomic<bool> saved{false};

BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            stop_signal = SIGINT;
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            stop_signal = SIGTERM;
            // Windows allows about five seconds before it ends the process anyway.
            for (int waited = 0; waited < 4500 && !saved; waited += 10) Sleep(10);
            return TRUE;
        default:
            return FALSE;
    }
}

void install_signal_handlers() {
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

void mark_saved() {
    saved = true;
}

double cpu_seconds() {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
    const auto ticks = [](const FILETIME& t) {  // 100 ns each
        return static_cast<double>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    };
    return (ticks(kernel) + ticks(user)) / 1e7;
}

int read_stdin(char* buffer, unsigned size) {
    return _read(0, buffer, size);
}
#else
extern "C" void on_stop_signal(int signal) {
    stop_signal = signal;
}

void install_signal_handlers() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

void mark_saved() {}

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int read_stdin(char* buffer, unsigned size) {
    return static_cast<int>(::read(STDIN_FILENO, buffer, size));
}
#endif

void install_server_logger() {
    auto logger = spdlog::stderr_logger_mt("vellmora-server");
    spdlog::set_default_logger(logger);
    // A server's joins and leaves are what its operator reads: info unless told otherwise.
    spdlog::set_level(spdlog::level::info);
    if (const char* levels = std::getenv("VELLMORA_LOG"); levels != nullptr && *levels != '\0')
        spdlog::cfg::helpers::load_levels(levels);
}

// Lines typed on standard input, read without blocking the loop: a thread of
// its own waits on the input (the one way that works for a terminal, a pipe and
// a Windows console alike). It is left blocked in its read when the server
// exits; it shares nothing with the loop but the queue.
class Console {
public:
    Console() : queue_(std::make_shared<Queue>()) {
        std::thread([queue = queue_] { read_lines(*queue); }).detach();
    }

    // Complete lines read since the last call; an empty list when none.
    std::vector<std::string> lines() {
        std::lock_guard lock(queue_->mutex);
        return std::exchange(queue_->lines, {});
    }

private:
    struct Queue {
        std::mutex mutex;
        std::vector<std::string> lines;
    };

    static void read_lines(Queue& queue) {
        ConsoleLines splitter;
        char buffer[512];
        // Until the input ends (no console): the signals still stop the server.
        for (int got; (got = read_stdin(buffer, sizeof buffer)) > 0;) {
            std::vector<std::string> lines = splitter.feed({buffer, static_cast<size_t>(got)});
            if (const size_t dropped = splitter.take_dropped(); dropped > 0)
                spdlog::warn("{} console line(s) longer than {} bytes ignored", dropped,
                             MAX_CONSOLE_LINE_BYTES);
            if (lines.empty()) continue;
            std::lock_guard lock(queue.mutex);
            for (std::string& line : lines) queue.lines.push_back(std::move(line));
        }
    }

    std::shared_ptr<Queue> queue_;
};

// Carries out one console line; true for "stop".
bool run_command(const std::string& line, Server& server) {
    const CommandReply reply = server.run_command(line);
    for (const std::string& text : reply.lines) std::printf("%s\n", log_text(text).c_str());
    std::fflush(stdout);
    return reply.stop;
}

// Hands the rules' queued packets (all, or those of the players waiting on an
// answer) and the disconnects to the transport.
void deliver(Server& server, Host& host, bool everything) {
    for (const Outgoing& out : server.take_outgoing(everything)) host.send(out.peer, out.channel, out.bytes);
    for (PeerHandle peer : server.take_disconnects()) host.disconnect_later(peer);
    host.flush();
}

void handle(const NetEvent& event, Server& server, Host& host, Clock::time_point now) {
    switch (event.kind) {
        case NetEvent::Kind::Connected:
            server.connected(event.peer, host.address_of(event.peer), now);
            break;
        case NetEvent::Kind::Received:
            server.received(event.peer, event.channel, event.data, now);
            break;
        case NetEvent::Kind::Disconnected:
            server.disconnected(event.peer, now);
            break;
    }
}

int run(const std::vector<std::string>& arguments) {
    set_fatal_program("vellmora-server");
    install_server_logger();
    const std::vector<std::string_view> args(arguments.begin(), arguments.end());
    Result<ServerOptions> options = parse_server_options(args);
    if (!options) {
        std::fprintf(stderr, "vellmora-server: %s\n%s\n", options.error().message.c_str(),
                     SERVER_USAGE.data());
        return 2;
    }
    if (options->help) {
        std::printf("%s", server_help().c_str());
        return 0;
    }

    ServerSettings settings;
    settings.max_players = options->max_players;
    if (options->password_file) {
        Result<std::string> password = read_password_file(*options->password_file);
        if (!password) fatal(password.error().message);
        settings.password = std::move(password.value());
#ifndef _WIN32  // Windows guards the file with its folder's access list, not mode bits
        struct stat info {};
        if (::stat(options->password_file->c_str(), &info) == 0 && (info.st_mode & (S_IRGRP | S_IROTH)))
            spdlog::warn("{} can be read by other users of this machine", *options->password_file);
#endif
    }

    // The port first: a server that cannot serve must leave nothing behind, not
    // even the new world file it would have made.
    Result<Host> host = Host::listen(options->port, settings.max_players + 32);
    if (!host) fatal(host.error().message);

    // The content comes from resources/ below the working directory, as the game's does.
    Atlas atlas;
    if (Status loaded = atlas.load({}, std::cout); !loaded) fatal(loaded.error().message);
    Result<ContentFingerprint> content = content_fingerprint();
    if (!content) fatal(content.error().message);
    settings.content = *content;

    // The world file: a relative path lives in the data folder, made if missing.
    std::filesystem::path world_path = path_from_utf8(options->world);
    if (!options->data_dir.empty()) {
        const std::filesystem::path data_dir = path_from_utf8(options->data_dir);
        std::error_code error;
        std::filesystem::create_directories(data_dir, error);
        if (error) fatal(options->data_dir + ": cannot make the data folder: " + error.message());
        if (world_path.is_relative()) world_path = data_dir / world_path;
    }
    Result<WorldStore> store =
        WorldStore::open(world_path, {WORLD_WIDTH, WORLD_HEIGHT, WORLD_DEPTH}, options->seed, std::cerr);
    if (!store) fatal(store.error().message, store.error().exit_status);
    auto world = std::make_unique<VoxelWorld>(WORLD_WIDTH, WORLD_HEIGHT, WORLD_DEPTH);
    SplitMix64 seeds(store->seed());
    if (Status generated = generate_terrain(*world, atlas, seeds); !generated)
        fatal(generated.error().message);
    const RestoreReport restored = store->restore(*world, atlas);
    if (const std::string missing = describe_missing_types(restored); !missing.empty())
        spdlog::warn("{}", missing);

    Result<OperatorList> operators = load_operators(world_path);
    if (!operators) fatal(operators.error().message);
    settings.operators = std::move(operators.value());

    Server server(atlas, std::move(*world), restored.cells, *store, settings);
    world.reset();
    install_signal_handlers();
    spdlog::info("world {}: seed {}, {} stored changes, {} known players; content {}; {}",
                 path_to_utf8(world_path), store->seed(), restored.stored_changes,
                 store->named_player_count(), short_hex(settings.content),
                 settings.password ? "password required" : "no password");
    std::printf("listening on UDP port %u\n", host->port());
    std::fflush(stdout);

    const Clock::time_point started = Clock::now();
    const double cpu_at_start = cpu_seconds();
    Console console;
    Clock::time_point next_tick = started + POSE_PERIOD;
    bool stop = false;
    while (!stop && stop_signal == 0) {
        Clock::time_point now = Clock::now();
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - now).count();
        for (std::optional<NetEvent> event = host->service(static_cast<uint32_t>(std::max<int64_t>(0, wait)));
             event; event = host->service(0))
            handle(*event, server, *host, Clock::now());
        for (const std::string& line : console.lines()) stop = run_command(line, server) || stop;
        stop = server.stop_asked() || stop;
        now = Clock::now();
        const bool tick = now >= next_tick;
        if (tick) {
            for (PeerHandle peer : server.connections())
                server.heard(peer, now - std::chrono::milliseconds(host->silent_ms(peer)));
            server.tick(now);
            next_tick = std::max(next_tick + POSE_PERIOD, now);
        }
        server.save(now);
        deliver(server, *host, tick);
    }

    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    const double cpu = cpu_seconds() - cpu_at_start;
    spdlog::info("stopping{}", stop_signal != 0 ? " (signal)" : "");
    server.stop("server stopped");
    server.save(Clock::now());
    deliver(server, *host, true);
    // The farewells are reliable packets: give them a moment to arrive.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(1);
    while (server.connection_count() > 0 && Clock::now() < deadline)
        if (std::optional<NetEvent> event = host->service(20)) handle(*event, server, *host, Clock::now());
    Status closed = store->close();
    if (!closed) spdlog::error("the world's last changes were not saved: {}", closed.error().message);
    mark_saved();

    const ServerCounts& counts = server.counts();
    const Traffic traffic = host->traffic();
    std::printf(
        "stopped after %.1f s: CPU %.2f s (%.1f %% of one core); %llu edits applied, %llu refused; %llu "
        "joins, "
        "%llu refused; %llu moves corrected; sent %.1f KB, received %.1f KB; world hash %016llx\n",
        seconds, cpu, 100.0 * cpu / std::max(seconds, 1e-9),
        static_cast<unsigned long long>(counts.edits_applied),
        static_cast<unsigned long long>(counts.edits_refused), static_cast<unsigned long long>(counts.joins),
        static_cast<unsigned long long>(counts.refusals), static_cast<unsigned long long>(counts.corrections),
        static_cast<double>(traffic.bytes_sent) / 1024.0,
        static_cast<double>(traffic.bytes_received) / 1024.0,
        static_cast<unsigned long long>(world_hash(server.world())));
    std::fflush(stdout);
    return closed ? 0 : 1;
}

}  // namespace
}  // namespace vellmora

#ifdef _WIN32
// wmain: the command line as UTF-16, so a world path in any script survives.
int wmain(int argc, wchar_t** argv) {
    SetConsoleOutputCP(CP_UTF8);
    return vellmora::run(vellmora::arguments_from_wide(argc, argv));
}
#else
int main(int argc, char** argv) {
    return vellmora::run(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
#endif
