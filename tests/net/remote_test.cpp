// The game's side of a server: addresses, the others' poses drawn in the past,
// the chat's window, and two game worlds kept equal to the server's through
// their links (edits, refusals, places into another player, chat, joins and leaves).
#include "remote/remote.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <deque>
#include <thread>

#include "net_fixtures.h"

namespace vellmora {
namespace {

using namespace net_test;

TEST(ServerAddress, Forms) {
    struct Case {
        const char* text;
        std::optional<ServerAddress> parsed;
    };
    const Case cases[] = {
        {"example.org", ServerAddress{"example.org", DEFAULT_PORT}},
        {"  10.0.0.2:4000 ", ServerAddress{"10.0.0.2", 4000}},
        {"[::1]:5000", ServerAddress{"::1", 5000}},
        {"[fe80::1]", ServerAddress{"fe80::1", DEFAULT_PORT}},
        {"h:65535", ServerAddress{"h", 65535}},
        {"", std::nullopt},
        {":4000", std::nullopt},
        {"h:", std::nullopt},
        {"h:0", std::nullopt},
        {"h:65536", std::nullopt},
        {"h:99999999999", std::nullopt},
        {"h:12a", std::nullopt},
        {"::1", std::nullopt},  // without brackets the port cannot be told apart
        {"[::1", std::nullopt},
        {"[::1]x", std::nullopt},
        {"a b:1", std::nullopt},
        {"bad\x01name", std::nullopt},
    };
    for (const Case& c : cases) {
        Result<ServerAddress> got = parse_server_address(c.text);
        ASSERT_EQ(got.ok(), c.parsed.has_value()) << "\"" << c.text << "\"";
        if (got) {
            EXPECT_EQ(*got, *c.parsed) << c.text;
        } else {
            EXPECT_FALSE(got.error().message.empty());
        }
    }
    EXPECT_EQ(address_text({"::1", 5000}), "[::1]:5000");
    EXPECT_EQ(address_text({"h", 7}), "h:7");
}

TEST(RecentServers, NewestFirstWithoutRepeatsAndAtMostTheLimit) {
    std::vector<std::string> recent = {"a:1", "b:1", "c:1"};
    EXPECT_EQ(remember_server(recent, "b:1", 3), (std::vector<std::string>{"b:1", "a:1", "c:1"}));
    EXPECT_EQ(remember_server(recent, "d:1", 3), (std::vector<std::string>{"d:1", "a:1", "b:1"}));
    EXPECT_EQ(remember_server({}, "d:1", 5), (std::vector<std::string>{"d:1"}));
}

TEST(PoseTrack, DrawsBetweenArrivalsAndHoldsAtTheEnds) {
    const RemoteClock::time_point t0{};
    PoseTrack track;
    EXPECT_FALSE(track.at(t0).has_value());
    PlayerPose a, b;
    a.position = {0, 10, 0};
    a.yaw = 3.0f;
    b.position = {2, 10, 4};
    b.yaw = -3.0f;  // a short turn across the half turn, not most of a turn back
    b.pitch = 0.5f;
    track.add(t0 + 100ms, a);
    track.add(t0 + 150ms, b);
    EXPECT_EQ(track.at(t0)->position, a.position);
    EXPECT_EQ(track.at(t0 + 1s)->position, b.position);
    const PlayerPose mid = *track.at(t0 + 125ms);
    EXPECT_NEAR(mid.position.x, 1.0f, 1e-5f);
    EXPECT_NEAR(mid.position.z, 2.0f, 1e-5f);
    EXPECT_NEAR(mid.pitch, 0.25f, 1e-5f);
    // Halfway from 3.0 to -3.0 the short way is pi (or -pi), not 0.
    EXPECT_NEAR(std::abs(std::remainder(mid.yaw, 2.0f * 3.14159265f)), 3.14159265f, 1e-4f);
}

TEST(ChatLog, ShowsTheLastTenYoungerThanTenSeconds) {
    const RemoteClock::time_point t0{};
    ChatLog log;
    for (int i = 0; i < 12; ++i) log.add("line " + std::to_string(i), t0 + std::chrono::seconds(i), false);
    std::vector<ChatLine> shown = log.shown(t0 + 11s);
    ASSERT_EQ(shown.size(), CHAT_LINES_SHOWN);
    EXPECT_EQ(shown.front().text, "line 2");
    EXPECT_EQ(shown.back().text, "line 11");
    shown = log.shown(t0 + 19500ms);  // lines 0 .. 9 are ten seconds old or more
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown.front().text, "line 10");
    EXPECT_TRUE(log.shown(t0 + 60s).empty());
}

struct HeardSounds : SoundSink {
    std::vector<glm::vec3> at;
    void play_block_sound(glm::vec3 position) override { at.push_back(position); }
};

// A game's side of the connection with the world it draws: the view that its
// player's edits are judged in at once, and the server's news brought into.
struct Game {
    RemoteLink link;
    std::unique_ptr<WorldAuthority> view;
    std::unique_ptr<RemotePort> port;
    std::unique_ptr<SoundOnChange> hearing;
    PlayerState me;
    HeardSounds sounds;

    static constexpr ActorId ME = FIRST_PLAYER_ACTOR;

    const VoxelWorld& world() const { return view->world(); }
    void frame() {
        view->move(ME, me.position);
        const Exchange e = link.exchange(*view, me, RemoteClock::now());
        if (e.correction) me = *e.correction;
    }
    // What the player's click does: the intent, through the game's port.
    void request(CommandKind kind, const Cell& c, BlockId block = AIR) {
        (void)port->request({kind, {c.x, c.y, c.z}, block, me.position});
    }
};

Game join_game(uint16_t port, const std::string& name) {
    Result<RemoteLink> link = RemoteLink::connect(settings_for(port, name), game_atlas());
    if (!link) std::abort();
    Game game{std::move(link.value()), nullptr, nullptr, nullptr, {}, {}};
    const Clock::time_point deadline = Clock::now() + 15s;
    while (game.link.stage() != ClientStage::Playing && game.link.stage() != ClientStage::Closed &&
           Clock::now() < deadline) {
        game.link.poll(RemoteClock::now());
        std::this_thread::sleep_for(2ms);
    }
    if (game.link.stage() == ClientStage::Playing) {
        game.view = std::make_unique<WorldAuthority>(game.link.world_copy(), game_atlas(), Rules::server());
        game.me = game.link.start_pose();
        game.view->enter(Game::ME, game.me.position);
        game.port = std::make_unique<RemotePort>(*game.view, game.link, Game::ME);
        game.hearing = std::make_unique<SoundOnChange>(game.sounds);
        game.view->subscribe(*game.hearing);
    }
    return game;
}

bool frames_until(std::vector<Game*> games, const std::function<bool()>& done,
                  std::chrono::milliseconds limit = 10s) {
    const Clock::time_point deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        for (Game* g : games) g->frame();
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

bool chat_has(const Game& g, const std::string& text) {
    for (const ChatLine& line : g.link.chat().shown(RemoteClock::now()))
        if (line.text == text) return true;
    return false;
}

#ifndef _WIN32
// The relay is written with POSIX sockets; the Linux run covers what it shows.

// A loopback relay between one client and the server that holds every datagram
// for `delay` each way: a slow network, with the same bytes.
class DelayRelay {
public:
    DelayRelay(uint16_t server_port, std::chrono::milliseconds delay) : delay_(delay) {
        near_ = bound_socket(0);
        far_ = bound_socket(0);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        server.sin_port = htons(server_port);
        server_ = server;
        sockaddr_in own{};
        socklen_t length = sizeof own;
        ::getsockname(near_, reinterpret_cast<sockaddr*>(&own), &length);
        port_ = ntohs(own.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~DelayRelay() {
        stop_ = true;
        thread_.join();
        ::close(near_);
        ::close(far_);
    }
    uint16_t port() const { return port_; }

private:
    struct Held {
        Clock::time_point due;
        bool to_server;
        std::vector<uint8_t> bytes;
    };

    static int bound_socket(uint16_t port) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        at.sin_port = htons(port);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) std::abort();
        return fd;
    }

    void run() {
        std::deque<Held> held;
        uint8_t buffer[65536];
        while (!stop_) {
            pollfd fds[2] = {{near_, POLLIN, 0}, {far_, POLLIN, 0}};
            ::poll(fds, 2, 1);
            for (int i = 0; i < 2; ++i) {
                if ((fds[i].revents & POLLIN) == 0) continue;
                sockaddr_in from{};
                socklen_t length = sizeof from;
                const ssize_t got = ::recvfrom(fds[i].fd, buffer, sizeof buffer, 0,
                                               reinterpret_cast<sockaddr*>(&from), &length);
                if (got < 0) continue;
                if (i == 0) client_ = from;
                held.push_back({Clock::now() + delay_, i == 0, {buffer, buffer + got}});
            }
            while (!held.empty() && held.front().due <= Clock::now()) {
                const Held& h = held.front();
                const sockaddr_in& to = h.to_server ? server_ : client_;
                ::sendto(h.to_server ? far_ : near_, h.bytes.data(), h.bytes.size(), 0,
                         reinterpret_cast<const sockaddr*>(&to), sizeof to);
                held.pop_front();
            }
        }
    }

    std::chrono::milliseconds delay_;
    int near_ = -1, far_ = -1;  // the client's side, the server's side
    sockaddr_in server_{}, client_{};
    uint16_t port_ = 0;
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

// Over a slow network the player's edit shows at once; where the server had
// already given the cell to someone else, the server's word replaces it when
// it arrives, not before.
TEST(RemoteLink, EditsShowAtOnceOverASlowNetworkAndTheServersWordReplacesThemWhenItComes) {
    TempFolder dir;
    ServerProcess server({"--world", (dir / "w.vmw").string(), "--seed", "20261216"});
    ASSERT_TRUE(server.running());
    constexpr auto DELAY = 150ms;  // each way
    DelayRelay relay(server.port(), DELAY);
    Game a = join_game(relay.port(), "ann");
    ASSERT_EQ(a.link.stage(), ClientStage::Playing);
    Game b = join_game(server.port(), "bob");
    ASSERT_EQ(b.link.stage(), ClientStage::Playing);

    const glm::vec3 eye = a.me.position + glm::vec3(0.0f, EYE_HEIGHT, 0.0f);
    const Cell near{static_cast<int32_t>(std::floor(eye.x)) + 2, static_cast<int32_t>(std::floor(eye.y)),
                    static_cast<int32_t>(std::floor(eye.z))};
    const Cell contested{near.x, near.y, near.z + 2};
    ASSERT_EQ(a.world().get_block(near.x, near.y, near.z), AIR);
    ASSERT_EQ(a.world().get_block(contested.x, contested.y, contested.z), AIR);
    const BlockId stone = block_named("stone"), glass = block_named("glass");
    // Bob takes the cell first, and hears it confirmed over his quick line.
    b.request(CommandKind::Place, contested, stone);
    ASSERT_EQ(b.world().get_block(contested.x, contested.y, contested.z), stone);
    ASSERT_TRUE(frames_until({&b}, [&] { return b.link.pending_edits() == 0; }));
    // Ann, who has not heard of it yet, asks for both cells.
    a.request(CommandKind::Place, near, stone);
    a.request(CommandKind::Place, contested, glass);
    const Clock::time_point asked = Clock::now();
    ASSERT_EQ(a.world().get_block(near.x, near.y, near.z), stone) << "the edit shows at once";
    ASSERT_EQ(a.world().get_block(contested.x, contested.y, contested.z), glass) << "the edit shows at once";
    ASSERT_TRUE(frames_until({&a}, [&] {
        return a.world().get_block(contested.x, contested.y, contested.z) == stone;
    })) << "the server's word did not replace the prediction";
    EXPECT_GE(Clock::now() - asked, DELAY) << "the server's word cannot come faster than the network";
    ASSERT_TRUE(frames_until({&a}, [&] { return a.link.pending_edits() == 0; }));
    EXPECT_EQ(a.world().get_block(near.x, near.y, near.z), stone) << "the accepted place stays";
    EXPECT_EQ(a.world().get_block(contested.x, contested.y, contested.z), stone);
    a.link.close();
    b.link.close();
}
#endif

TEST(RemoteLink, TwoGamesSeeEachOthersEditsRefusalsAndChat) {
    TempFolder dir;
    ServerProcess server({"--world", (dir / "w.vmw").string(), "--seed", "20261216"});
    ASSERT_TRUE(server.running());
    Game a = join_game(server.port(), "ann");
    ASSERT_EQ(a.link.stage(), ClientStage::Playing);
    Game b = join_game(server.port(), "bob");
    ASSERT_EQ(b.link.stage(), ClientStage::Playing);
    EXPECT_EQ(world_hash(a.world()), world_hash(b.world()));
    ASSERT_TRUE(frames_until({&a, &b}, [&] { return chat_has(a, "bob joined the game"); }));
    EXPECT_FALSE(chat_has(b, "ann joined the game")) << "the players already there are no news";

    // Bob walks two blocks east, a step at a time, so Ann's world knows where he is.
    for (int i = 0; i < 20; ++i) {
        b.me.position.x += 0.1f;
        b.frame();
        a.frame();
        std::this_thread::sleep_for(15ms);
    }
    ASSERT_TRUE(frames_until({&a, &b}, [&] {
        const std::vector<Figure> seen = a.link.figures(RemoteClock::now() + 1s);
        return seen.size() == 1 && std::abs(seen[0].position.x - b.me.position.x) < 1e-3f;
    })) << "Ann's figure of Bob did not reach his place";

    // Ann breaks a block near her: Bob's world shows it and plays its sound there.
    const Cell broken = [&] {
        const glm::vec3 eye = a.me.position + glm::vec3(0.0f, EYE_HEIGHT, 0.0f);
        for (int dy = -1; dy >= -3; --dy)
            for (int dx = -2; dx <= 2; ++dx) {
                const Cell c{static_cast<int32_t>(std::floor(eye.x)) + dx,
                             static_cast<int32_t>(std::floor(eye.y)) + dy,
                             static_cast<int32_t>(std::floor(eye.z)) - 2};
                if (placeable_block(game_atlas(), a.world().get_block(c.x, c.y, c.z))) return c;
            }
        return Cell{-1, -1, -1};
    }();
    ASSERT_NE(broken.x, -1) << "no block to break near the spawn";
    a.request(CommandKind::Break, broken);
    a.frame();
    ASSERT_TRUE(
        frames_until({&a, &b}, [&] { return b.world().get_block(broken.x, broken.y, broken.z) == AIR; }));
    ASSERT_EQ(b.sounds.at.size(), 1u);
    EXPECT_EQ(b.sounds.at[0], glm::vec3(broken.x + 0.5f, broken.y + 0.5f, broken.z + 0.5f));
    ASSERT_EQ(a.sounds.at.size(), 1u) << "one's own edit sounds once, when it is made";

    // What the server's rules refuse is refused at once and never asked for:
    // a place far out of reach, and a place into Bob's box.
    const uint64_t sent = a.link.edits_sent();
    const Cell far{broken.x, broken.y + 1, broken.z + 20};
    ASSERT_EQ(a.world().get_block(far.x, far.y, far.z), AIR);
    a.request(CommandKind::Place, far, block_named("stone"));
    EXPECT_EQ(a.world().get_block(far.x, far.y, far.z), AIR);
    const Cell in_bob{static_cast<int32_t>(std::floor(b.me.position.x)),
                      static_cast<int32_t>(std::floor(b.me.position.y)) + 1,
                      static_cast<int32_t>(std::floor(b.me.position.z))};
    ASSERT_EQ(a.world().get_block(in_bob.x, in_bob.y, in_bob.z), AIR);
    a.request(CommandKind::Place, in_bob, block_named("stone"));
    EXPECT_EQ(a.world().get_block(in_bob.x, in_bob.y, in_bob.z), AIR);
    EXPECT_EQ(a.link.edits_sent(), sent);

    // Chat, both ways, and a leave.
    a.link.say("hello, bob");
    ASSERT_TRUE(frames_until({&a, &b}, [&] { return chat_has(b, "<ann> hello, bob"); }));
    EXPECT_TRUE(chat_has(a, "<ann> hello, bob")) << "one's own line comes back like the others'";
    b.link.close();
    ASSERT_TRUE(frames_until({&a}, [&] { return chat_has(a, "bob left the game"); }));
    EXPECT_TRUE(a.link.figures(RemoteClock::now()).empty());
    EXPECT_EQ(world_hash(a.world()), world_hash(b.world())) << "both drawn worlds equal to the end";
    a.link.close();
    const std::optional<uint64_t> server_hash = server.stop();
    ASSERT_TRUE(server_hash.has_value()) << server.output();
    EXPECT_EQ(*server_hash, world_hash(a.world()));
}

}  // namespace
}  // namespace vellmora
