// Joining: every refusal carries a reason the player's program can show, naming
// both sides where there are two; passwords are answered, never sent.
#include "net_fixtures.h"

#include <sqlite3.h>

namespace vellmora {
namespace {

using namespace net_test;

void write_password(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(NetJoin, EveryRefusalSaysWhy) {
    TempFolder dir;
    ServerProcess server({"--world", (dir / "w.vmw").string(), "--max-players", "1"});
    ASSERT_TRUE(server.running());
    NetClient ann = join(settings_for(server.port(), "ann"));
    ASSERT_EQ(ann.stage(), ClientStage::Playing);

    ClientSettings other_version = settings_for(server.port(), "vic");
    other_version.version = PROTOCOL_VERSION + 1;
    ClientSettings other_content = settings_for(server.port(), "cid");
    other_content.content[0] ^= 0xFF;
    struct Case {
        const char* what;
        ClientSettings settings;
        DisconnectCode code;
        std::vector<std::string> reason_holds;
    };
    const std::string ours = "version " + std::to_string(PROTOCOL_VERSION);
    const std::string theirs = "version " + std::to_string(PROTOCOL_VERSION + 1);
    const Case cases[] = {
        {"other protocol version", other_version, DisconnectCode::OtherVersion, {ours, theirs}},
        {"other content",
         other_content,
         DisconnectCode::OtherContent,
         {short_hex(game_content()), short_hex(other_content.content)}},
        {"name taken", settings_for(server.port(), "ann"), DisconnectCode::NameTaken, {"\"ann\"", "taken"}},
        {"name invalid",
         settings_for(server.port(), "tab\there"),
         DisconnectCode::NameInvalid,
         {"letters, digits"}},
        {"name too long",
         settings_for(server.port(), "seventeen_letters"),
         DisconnectCode::NameInvalid,
         {"1 to 16"}},
        {"server full", settings_for(server.port(), "bob"), DisconnectCode::ServerFull, {"full", "1 of 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NetClient refused = join(c.settings);
        ASSERT_EQ(refused.stage(), ClientStage::Closed);
        ASSERT_TRUE(refused.ended().has_value());
        EXPECT_EQ(refused.ended()->code, c.code) << refused.ended()->reason;
        for (const std::string& part : c.reason_holds)
            EXPECT_NE(refused.ended()->reason.find(part), std::string::npos) << refused.ended()->reason;
    }
    pump_for({&ann}, 100ms);
    EXPECT_EQ(ann.stage(), ClientStage::Playing) << "the refusals left the player in the game alone";
}

TEST(NetJoin, PasswordsAreProvedAndFiveWrongOnesMakeTheAddressWait) {
    TempFolder dir;
    write_password(dir / "password", "correct horse\n");
    ServerProcess server(
        {"--world", (dir / "w.vmw").string(), "--password-file", (dir / "password").string()});
    ASSERT_TRUE(server.running());

    NetClient right = join(settings_for(server.port(), "ann", "correct horse"));
    EXPECT_EQ(right.stage(), ClientStage::Playing) << (right.ended() ? right.ended()->reason : "");
    NetClient none = join(settings_for(server.port(), "nel"));
    ASSERT_TRUE(none.ended().has_value());
    EXPECT_EQ(none.ended()->code, DisconnectCode::WrongPassword);

    for (int i = 0; i < 5; ++i) {
        NetClient wrong = join(settings_for(server.port(), "eve", "Correct horse"));
        ASSERT_TRUE(wrong.ended().has_value());
        EXPECT_EQ(wrong.ended()->code, DisconnectCode::WrongPassword) << "attempt " << i + 1;
        EXPECT_EQ(wrong.ended()->reason, "wrong password");
    }
    NetClient waiting = join(settings_for(server.port(), "eve", "correct horse"));
    ASSERT_TRUE(waiting.ended().has_value()) << "even the right password waits";
    EXPECT_EQ(waiting.ended()->code, DisconnectCode::TryLater);
    EXPECT_NE(waiting.ended()->reason.find("try again in 30 s"), std::string::npos)
        << waiting.ended()->reason;
    pump_for({&right}, 100ms);
    EXPECT_EQ(right.stage(), ClientStage::Playing) << "who is in stays in";
}

}  // namespace
}  // namespace vellmora

namespace vellmora {
namespace {

using namespace net_test;

// A world whose changes do not compress into one datagram's worth, nor into the
// cap on what a player may send: the join carries it whole.
TEST(NetJoin, AWorldOfManyScatteredChangesArrivesWhole) {
    TempFolder dir;
    const fs::path world = dir / "w.vmw";
    {
        ServerProcess made({"--world", world.string(), "--seed", "5"});
        ASSERT_TRUE(made.running());
        ASSERT_TRUE(made.stop().has_value());
    }
    constexpr int CHANGES = 60000;
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(world.string().c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db,
                               "INSERT INTO block_types (id, namespace, name) VALUES (1000, 'vellmora', 'glass'), "
                               "(1001, 'vellmora', 'stone'), (1002, 'vellmora', 'red_wool');"
                               "BEGIN;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_stmt* put = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO cells (x, y, z, block) VALUES (?, ?, ?, ?)", -1,
                                     &put, nullptr),
                  SQLITE_OK);
        uint64_t state = 12345;
        int stored = 0;
        while (stored < CHANGES) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            const int x = static_cast<int>(state >> 56), z = static_cast<int>((state >> 48) & 0xff),
                      y = static_cast<int>((state >> 42) & 0x3f);
            sqlite3_bind_int(put, 1, x);
            sqlite3_bind_int(put, 2, y);
            sqlite3_bind_int(put, 3, z);
            sqlite3_bind_int(put, 4, 1000 + static_cast<int>((state >> 20) % 3));
            ASSERT_EQ(sqlite3_step(put), SQLITE_DONE);
            sqlite3_reset(put);
            stored = sqlite3_total_changes(db);
        }
        sqlite3_finalize(put);
        ASSERT_EQ(sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    ServerProcess server({"--world", world.string()});
    ASSERT_TRUE(server.running());
    NetClient a = join(settings_for(server.port(), "ann"));
    ASSERT_EQ(a.stage(), ClientStage::Playing) << (a.ended() ? a.ended()->reason : "no welcome");
    EXPECT_GE(a.stats().changes_received, 50000u);  // INSERT OR REPLACE: a few cells drawn twice
    a.close();
    const std::optional<uint64_t> server_hash = server.stop();
    ASSERT_TRUE(server_hash.has_value()) << server.output();
    EXPECT_EQ(*server_hash, world_hash(a.world()));
}

}  // namespace
}  // namespace vellmora
