// What one player may send the server, and what the server then does, on the
// injected clock of the in-process harness: chat, poses, names, the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "server_harness.h"

namespace vellmora::net_test {
namespace {

using namespace std::chrono_literals;

// The first octet sits in the lowest byte, as in LOOPBACK: 0x7F is 127, and the top byte, 0x02, is
// the last octet. It differs from the default address of connect and join in that octet alone.
constexpr uint32_t OTHER_ADDRESS = 0x0200007F;  // 127.0.0.2

// Leaves the content unset: ServerHarness::open puts it in before it makes the server.
ServerSettings with_password(const std::string& password) {
    ServerSettings settings;
    settings.password = password;
    return settings;
}

// Matches the sender's name exactly, case included, and keeps the order of arrival. The harness is
// not const here because heard_of looks the peer up with operator[], which makes an empty entry
// for one that has heard nothing.
std::vector<std::string> said_by(ServerHarness& h, PeerHandle listener, const std::string& from) {
    std::vector<std::string> texts;
    for (const ChatRelay& line : h.heard_of<ChatRelay>(listener))
        if (line.from == from) texts.push_back(line.text);
    return texts;
}

// Searches everything logged since the harness was made, across a reopening too, so a part that an
// earlier step also logs proves nothing about the latest one. The lines hold the bare message,
// without time or level.
bool log_has(const ServerHarness& h, const std::string& part) {
    return h.log.text().find(part) != std::string::npos;
}

// --- Chat ------------------------------------------------------------------------------------------

TEST(ServerChat, AFloodIsRefusedWithWarningsAndItsSenderKicked) {
    ServerHarness h;
    h.join(1, "Ann");
    h.join(2, "Bob");
    // The clock stands still for all 200 lines, so no allowance comes back between them. The
    // disconnect is carried out in the batch, so Ann's lines keep coming in after the server has
    // decided to kick her, and they must bring no further notices.
    for (int i = 0; i < 200; ++i) h.chat(1, "line " + std::to_string(i));
    h.batch();
    const std::vector<std::string> bob_heard = said_by(h, 2, "Ann");
    ASSERT_EQ(bob_heard.size(), static_cast<size_t>(CHAT_LINE_BURST)) << "only the burst gets through";
    EXPECT_EQ(bob_heard.back(), "line " + std::to_string(static_cast<int>(CHAT_LINE_BURST) - 1));
    const std::vector<std::string> notices = said_by(h, 1, "");
    ASSERT_EQ(notices.size(), static_cast<size_t>(CHAT_WARNINGS_BEFORE_KICK));
    EXPECT_NE(notices.front().find("too much chat"), std::string::npos) << notices.front();
    // The batch delivers the Disconnect before it drops the peer, so after the single batch above
    // Ann has both her farewell and a place in `closed`.
    const std::optional<Disconnect> farewell = h.farewell(1);
    ASSERT_TRUE(farewell.has_value());
    EXPECT_EQ(farewell->code, DisconnectCode::Kicked);
    EXPECT_TRUE(h.closed.contains(1));
    EXPECT_TRUE(log_has(h, "Ann kicked: kicked: too much chat")) << h.log.text();
    EXPECT_TRUE(h.playing(2)) << "the others play on";
}

TEST(ServerChat, LinesPerSecondAndBytesPerMinuteAreHeldOverTime) {
    struct Case {
        const char* what;
        size_t bytes;                       // of each line
        std::chrono::milliseconds between;  // lines
        size_t most_heard;                  // within the minute
    };
    // A minute of steady lines: the burst and what refills in it, no more.
    const auto line_limit = static_cast<size_t>(CHAT_LINE_BURST + 60 * CHAT_LINES_PER_SECOND);
    // Twice the minute's bytes: a full allowance at the start and as much again coming back during
    // the minute, counted in lines of the greatest length. With 3000 bytes a minute and lines of
    // 200, say, that is 30 lines.
    const auto byte_limit = static_cast<size_t>(2 * CHAT_BYTES_PER_MINUTE / MAX_CHAT_BYTES);
    const Case cases[] = {
        {"short lines, too often", 4, 250ms, line_limit},
        {"long lines, within the line rate", MAX_CHAT_BYTES, 1000ms, byte_limit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServerHarness h;
        h.join(1, "Ann");
        h.join(2, "Bob");
        size_t sent = 0;
        // Up to 240 lines at 250 ms and 60 at 1000 ms, fewer if the server lets Ann go first. The
        // advance after each line runs the ticks and batches in between, so a relayed line has
        // reached Bob before the next one is handed in.
        for (auto t = 0ms; t < 60s && !h.closed.contains(1); t += c.between) {
            h.chat(1, std::string(c.bytes, 'a'));
            ++sent;
            h.advance(c.between);
        }
        const size_t heard = said_by(h, 2, "Ann").size();
        // Some lines must have been refused, or the case never met its limit. The lower bound
        // below keeps a server that refuses everything from passing.
        EXPECT_LT(heard, sent);
        EXPECT_LE(heard, c.most_heard);
        EXPECT_GE(heard, static_cast<size_t>(CHAT_LINE_BURST));
        EXPECT_FALSE(said_by(h, 1, "").empty()) << "the sender was told";
    }
}

TEST(ServerChat, WarningsAreForgottenAfterAQuietMinute) {
    ServerHarness h;
    h.join(1, "Ann");
    h.join(2, "Bob");
    // With a limit of 3 warnings, say, a round earns 2; were they kept, the second round would
    // bring them to 4 and Ann would be kicked.
    for (int round = 0; round < 3; ++round) {
        // The burst and CHAT_WARNINGS_BEFORE_KICK - 1 lines over it: warned, not kicked.
        for (int i = 0; i < CHAT_LINE_BURST + CHAT_WARNINGS_BEFORE_KICK - 1; ++i) h.chat(1, "hi");
        h.batch();
        ASSERT_FALSE(h.closed.contains(1)) << "round " << round;
        // One second past the memory, with Ann silent throughout. The same wait has to give back
        // the burst of lines, or the next round would have more than CHAT_WARNINGS_BEFORE_KICK - 1
        // lines refused.
        h.advance(std::chrono::duration_cast<std::chrono::milliseconds>(CHAT_WARNING_MEMORY) + 1s);
    }
}

TEST(ServerChat, RelayedChatCarriesNoHiddenCharactersAndTheLogShowsThem) {
    ServerHarness h;
    h.join(1, "Ann");
    h.join(2, "Bob");
    // The literal is cut where a hex digit follows a byte escape: \x reads on as long as it finds
    // hex digits, so \x9B2 and \xAEc would each be one number. The bytes C2 9B are U+009B, a
    // control character, and E2 80 AE are U+202E, which turns text right to left.
    h.chat(1,
           "a\xC2\x9B"
           "2Jb\xE2\x80\xAE"
           "c\nd");
    h.batch();
    const std::vector<std::string> heard = said_by(h, 2, "Ann");
    ASSERT_EQ(heard.size(), 1u);
    // Each hidden character, and the newline, becomes one space: a, U+009B, 2Jb, U+202E, c,
    // newline, d.
    EXPECT_EQ(heard[0], "a 2Jb c d");
    // The log keeps what the relay drops, spelled out as plain text. The doubled backslashes
    // belong to the C++ literal; the log has single ones.
    EXPECT_TRUE(log_has(h, "<Ann> a\\x9B2Jb\\u{202E}c\\nd")) << h.log.text();
}

// --- What reaches the log -------------------------------------------------------------------------

TEST(ServerLog, RefusedNamesAndReasonsAreEscapedAndEveryRefusalIsLogged) {
    ServerHarness h(with_password("hunter2"));
    h.connect(1);
    // The newline would start a log line of its own reading "Bob joined", and ESC ]0; up to BEL is
    // the sequence that sets a terminal's title. No Proof follows: the refusal comes at the Hello,
    // before the password matters.
    h.send(1, Hello{PROTOCOL_VERSION, game_content(), "Ann\nBob joined\x1B]0;x\x07"});
    h.batch();
    ASSERT_TRUE(h.farewell(1).has_value());
    EXPECT_EQ(h.farewell(1)->code, DisconnectCode::NameInvalid);
    // lines() splits at real newlines, so one that went through unescaped would show up as a
    // separate line starting with the forged text.
    for (const std::string& line : h.log.lines()) {
        EXPECT_FALSE(line.starts_with("Bob joined")) << "a name forged a log line";
        EXPECT_EQ(line.find('\x1B'), std::string::npos) << "a terminal escape reached the log";
    }
    EXPECT_TRUE(log_has(h, "Ann\\nBob joined\\x1B]0;x\\x07")) << h.log.text();
    EXPECT_EQ(h.farewell(1)->reason.find('\n'), std::string::npos) << "nor does the reason carry it back";

    // A player without the password leaves at the challenge; one with a wrong one is refused.
    h.connect(2);
    // Done by hand because join would go on to answer the challenge, and this peer has to leave
    // while it is still open.
    h.send(2, Hello{PROTOCOL_VERSION, game_content(), "Cy"});
    h.batch();
    // The refusal is logged as soon as the server hears of the disconnect; no batch is needed in
    // between.
    h.drop(2);
    EXPECT_TRUE(log_has(h, "refused Cy from 127.0.0.1: left without answering the password")) << h.log.text();
    h.join(3, "Dee", "guess");
    EXPECT_TRUE(log_has(h, "refused Dee from 127.0.0.1 (2): wrong password")) << h.log.text();
    // One for the invalid name, one for leaving at the challenge, one for the wrong password.
    EXPECT_EQ(h.server->counts().refusals, 3u);
}

TEST(ServerLog, KicksWithTheirReasonAndTheConsolesSayAreLogged) {
    ServerHarness h;
    // The kick below names her "ann": the console finds her in another case, and the log keeps the
    // spelling she joined with. What follows the name is the reason.
    h.join(1, "Ann");
    (void)h.server->run_command("say the server restarts at noon");
    (void)h.server->run_command("kick ann griefing the spawn");
    h.batch();
    EXPECT_TRUE(log_has(h, "[Server] the server restarts at noon")) << h.log.text();
    EXPECT_TRUE(log_has(h, "Ann kicked: kicked by the server: griefing the spawn")) << h.log.text();
    ASSERT_TRUE(h.farewell(1).has_value());
    // The player is told the same words that the log shows after "Ann kicked: ".
    EXPECT_EQ(h.farewell(1)->reason, "kicked by the server: griefing the spawn");
}

// --- Names -----------------------------------------------------------------------------------------

TEST(ServerNames, AnotherCaseIsTheSameNameAndTheSamePlayer) {
    ServerHarness h;
    h.join(1, "Ann");
    Pose moved = h.heard_of<Welcome>(1).at(0).pose;
    // From the spawn at 128.5 this gives 130.5, which a float holds exactly, so the position can
    // be compared for equality at the end.
    moved.position.x += 2.0f;
    h.move(1, moved);
    h.advance(100ms);
    // From another address, so that this join cannot pass for Ann coming back after a lost
    // connection, which takes her own address.
    h.join(2, "aNN", {}, OTHER_ADDRESS);
    ASSERT_TRUE(h.farewell(2).has_value()) << "a second Ann joined";
    EXPECT_EQ(h.farewell(2)->code, DisconnectCode::NameTaken);
    // Her leaving frees the name, and her pose has to outlast the connection to reach the next
    // player of that name.
    h.drop(1);
    h.batch();
    h.join(3, "ANN", {}, OTHER_ADDRESS);
    ASSERT_TRUE(h.playing(3));
    const Welcome welcome = h.heard_of<Welcome>(3).at(0);
    EXPECT_TRUE(welcome.has_pose) << "the pose kept for Ann is ANN's";
    EXPECT_EQ(welcome.pose.position, moved.position);
}

TEST(ServerNames, NamesThatLookLikeOthersOrHideCharactersAreRefused) {
    // In order: a Cyrillic letter (D0 90 is U+0410) that looks like A, a zero-width space after
    // the name, one alone, a no-break space, the right-to-left override before "nnA", a byte order
    // mark, and a combining acute accent. The byte order mark stands in a literal of its own
    // because the A after \xBF would be read as a hex digit.
    const char* names[] = {"\xD0\x90nn",
                           "Ann\xE2\x80\x8B",
                           "\xE2\x80\x8B",
                           "An\xC2\xA0n",
                           "\xE2\x80\xAEnnA",
                           "\xEF\xBB\xBF"
                           "Ann",
                           "Ann\xCC\x81"};
    ServerHarness h;
    h.join(1, "Ann");
    // A new handle for each name: the harness keeps what a peer was sent, so a reused one would
    // still show the farewell of the name before.
    PeerHandle peer = 2;
    for (const char* name : names) {
        SCOPED_TRACE(log_text(name));
        h.join(peer, name);
        ASSERT_TRUE(h.farewell(peer).has_value());
        // NameInvalid and not NameTaken: the name is refused for its own characters, although an
        // Ann is online.
        EXPECT_EQ(h.farewell(peer)->code, DisconnectCode::NameInvalid);
        ++peer;
    }
    EXPECT_EQ(h.server->player_count(), 1u);
}

TEST(ServerNames, ANameWaitingForItsPasswordIsNotTaken) {
    ServerHarness h(with_password("hunter2"));
    // A stranger says the name and never answers the challenge.
    h.connect(1, OTHER_ADDRESS);
    h.send(1, Hello{PROTOCOL_VERSION, game_content(), "Ann"});
    h.batch();
    ASSERT_EQ(h.heard_of<Challenge>(1).size(), 1u);
    // This peer goes through its own challenge while the first one's is still open, so the name
    // belongs to whoever answers first, not to whoever said it first.
    h.join(2, "Ann", "hunter2");
    EXPECT_TRUE(h.playing(2)) << (h.farewell(2) ? h.farewell(2)->reason : "no answer");
    // The stranger's late answer finds the name taken.
    h.send(1, Proof{password_proof("hunter2", h.heard_of<Challenge>(1)[0].nonce, "Ann")});
    h.batch();
    ASSERT_TRUE(h.farewell(1).has_value());
    // The proof was right for this peer's own nonce, so the name is what is left to refuse it for.
    // It was still free at the Hello, so it has to be checked again at the answer.
    EXPECT_EQ(h.farewell(1)->code, DisconnectCode::NameTaken);
    EXPECT_TRUE(h.playing(2));
}

TEST(ServerNames, ADroppedPlayerRejoinsAtOnce) {
    ServerHarness h;
    h.join(1, "Ann");
    h.join(2, "Bob");
    // While Ann's connection is alive, her name is hers, from any address.
    h.advance(1s);
    // A sign of life from Ann without any message. Her silence starts over at this moment, and the
    // wait for LOST_CONNECTION_SILENCE below is measured from it.
    h.server->heard(1, h.now);
    h.join(3, "Ann");
    h.join(4, "Ann", {}, OTHER_ADDRESS);
    for (PeerHandle peer : {3, 4}) {
        ASSERT_TRUE(h.farewell(peer).has_value()) << peer;
        EXPECT_EQ(h.farewell(peer)->code, DisconnectCode::NameTaken);
    }
    // Then it falls silent, and the transport has not given up on it yet.
    h.advance(LOST_CONNECTION_SILENCE);
    h.join(5, "Ann", {}, OTHER_ADDRESS);
    ASSERT_TRUE(h.farewell(5).has_value()) << "only the same address takes a silent player's place";
    // The silence is now exactly LOST_CONNECTION_SILENCE long, so the limit itself already counts
    // as lost. Peer 5 asked at the same instant and was refused, which leaves the address as the
    // deciding difference.
    h.join(6, "Ann");
    ASSERT_TRUE(h.playing(6)) << (h.farewell(6) ? h.farewell(6)->reason : "no answer");
    EXPECT_TRUE(h.closed.contains(1)) << "the lost connection is let go";
    // Bob and the new Ann. Bob has sent nothing since he joined, so silence alone ends no
    // connection here; it takes a join under the same name.
    EXPECT_EQ(h.server->player_count(), 2u);
    ASSERT_EQ(h.heard_of<PlayerLeft>(2).size(), 1u);
    EXPECT_EQ(h.heard_of<PlayerJoined>(2).back().name, "Ann");
    EXPECT_TRUE(log_has(h, "Ann from 127.0.0.1 is back")) << h.log.text();
}

// --- Poses -----------------------------------------------------------------------------------------

// Where Bob last heard that player 1 (Ann) stands.
std::optional<glm::vec3> heard_at(ServerHarness& h, PeerHandle listener, PlayerId who) {
    // Later messages overwrite earlier ones, so the last position wins; it stays empty when `who`
    // appears in none. `who` is the id from the player's Welcome, not the peer handle.
    std::optional<glm::vec3> at;
    for (const Poses& poses : h.heard_of<Poses>(listener))
        for (const PlayerPose& p : poses.players)
            if (p.id == who) at = p.position;
    return at;
}

TEST(ServerPoses, ABurstOfSmallMovesGoesNoFurtherThanTheSpeedAllows) {
    ServerHarness h;
    h.join(1, "Ann");
    h.join(2, "Bob");
    const Welcome welcome = h.heard_of<Welcome>(1).at(0);
    Pose pose = welcome.pose;
    const glm::vec3 start = pose.position;
    pose.flying = true;
    // A hundred moves of one block each, in one instant.
    for (int i = 0; i < 100; ++i) {
        // The claims add up to 100 blocks while the clock stands still, so the budget is spent
        // without being refilled.
        pose.position.x += 1.0f;
        h.move(1, pose);
    }
    // One period makes one tick and one batch, which brings Bob the Poses read below.
    h.advance(POSE_PERIOD);
    const std::optional<glm::vec3> at = heard_at(h, 2, welcome.you);
    ASSERT_TRUE(at.has_value());
    // The furthest a player may get in one instant: the budget's seconds at the limit with its
    // margin, and the slack on top. With 10 blocks a second, a margin of 1.5, half a second and a
    // slack of 1, say, that is 8.5 blocks.
    const float most = MOVE_SPEED_LIMIT * MOVE_SPEED_MARGIN * MOVE_BUDGET_SECONDS + MOVE_SLACK;
    EXPECT_LE(at->x - start.x, most + 1.0f / 128.0f);
    EXPECT_GT(at->x - start.x, 1.0f) << "moves within the budget stand";
    EXPECT_FALSE(h.heard_of<PoseCorrection>(1).empty());
    // Nor does the edit reach follow a move that was refused.
    // Not `far`: Windows' headers define it away.
    const uint32_t beyond =
        h.edit(1, EditKind::Break, {static_cast<int32_t>(start.x) + 99, 4, static_cast<int32_t>(start.z)});
    // Counting from the spawn at 128.5, Ann has claimed x = 228.5, and the cell at x = 227 would
    // be right beside her. It is out of reach from where the server holds her, so the refusal
    // shows which position it measures from.
    h.batch();
    ASSERT_FALSE(h.heard_of<EditRefused>(1).empty());
    EXPECT_EQ(h.heard_of<EditRefused>(1).back().seq, beyond);
    EXPECT_EQ(h.heard_of<EditRefused>(1).back().why, EditRefusal::OutOfReach);
}

TEST(ServerPoses, PosesBeyondTheCountASecondAreNotRead) {
    ServerHarness h;
    h.join(1, "Ann");
    h.join(2, "Bob");
    const Welcome welcome = h.heard_of<Welcome>(1).at(0);
    Pose pose = welcome.pose;
    // Two hundred tiny moves in one instant, each well within the distance allowed.
    const float step = 1.0f / 64.0f;
    // All 200 steps make 3.125 blocks, so it is the count and not the distance that meets its
    // limit. A step of 1/64 is exact in a float, and adding it up brings no error of its own.
    for (int i = 0; i < 200; ++i) {
        pose.position.x += step;
        h.move(1, pose);
    }
    h.advance(POSE_PERIOD);
    const std::optional<glm::vec3> at = heard_at(h, 2, welcome.you);
    ASSERT_TRUE(at.has_value());
    // With 32 poses read a second, say, Ann would end half a block from the start.
    EXPECT_NEAR(at->x - welcome.pose.position.x, static_cast<float>(POSE_UPDATES_PER_SECOND) * step,
                1.0f / 128.0f)
        << "only the first POSE_UPDATES_PER_SECOND were read";
    EXPECT_TRUE(h.heard_of<PoseCorrection>(1).empty()) << "dropped, not corrected";
}

TEST(ServerPoses, AWalkAtFullSpeedIsNeverCorrected) {
    ServerHarness h;
    h.join(1, "Ann");
    Pose pose = h.heard_of<Welcome>(1).at(0).pose;
    pose.flying = pose.fast = true;
    for (int i = 0; i < 200; ++i) {  // ten seconds, one pose a period
        // The level part alone uses the whole speed limit. The half block of climb below comes on
        // top, 100 blocks over the walk, and must not bring a correction either.
        pose.position.x += MOVE_SPEED_LIMIT * std::chrono::duration<float>(POSE_PERIOD).count();
        pose.position.y += 0.5f;
        h.move(1, pose);
        h.advance(POSE_PERIOD);
    }
    EXPECT_TRUE(h.heard_of<PoseCorrection>(1).empty());
    // The server's own count is checked too, so a correction that was not delivered would show as
    // well.
    EXPECT_EQ(h.server->counts().corrections, 0u);
}

TEST(ServerPoses, AStoredPoseOutsideTheWorldIsNotRestored) {
    struct Case {
        glm::vec3 position;
        bool restored;
    };
    // One pose inside the world, then one far below it, one off its low x side, one off its high z
    // side, and one ten blocks higher than 64 plus STORED_POSE_HEADROOM.
    const Case cases[] = {
        {{100.5f, 30.0f, 90.5f}, true},
        {{128.5f, -3000.0f, 128.5f}, false},
        {{-40.0f, 10.0f, 128.5f}, false},
        {{128.5f, 10.0f, 1.0e6f}, false},
        {{128.5f, 64.0f + STORED_POSE_HEADROOM + 10.0f, 128.5f}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.position.x << ", " << c.position.y << ", " << c.position.z);
        ServerHarness h;
        // Put straight into the open store, with no player having to stand there first, and saved
        // before the join that has to find it.
        h.store->stage_named_player("Ann", {c.position, 0.0f, 0.0f, h.dirt, false, false}, h.atlas);
        ASSERT_TRUE(h.store->save_edits(h.now));
        h.join(1, "Ann");
        ASSERT_TRUE(h.playing(1));
        const Welcome welcome = h.heard_of<Welcome>(1).at(0);
        // has_pose tells a stored pose from the spawn; `pose` itself is filled in either way.
        EXPECT_EQ(welcome.has_pose, c.restored);
        if (c.restored) {
            EXPECT_EQ(welcome.pose.position, c.position);
        } else {
            EXPECT_EQ(welcome.pose.position, glm::vec3(128.5f, 5.0f, 128.5f)) << "the spawn";
        }
    }
}

// --- The players the world file remembers -------------------------------------------------------

ServerSettings remembering(size_t names, Tick forget_after = DEFAULT_FORGET_PLAYERS_AFTER) {
    // forget_after is counted in ticks: ten minutes are 10 * 60 * TICKS_PER_SECOND.
    ServerSettings settings;
    settings.remembered_players = names;
    settings.forget_players_after = forget_after;
    return settings;
}

// Joins, breaks the dirt beside the spawn when asked to, and leaves.
void visit(ServerHarness& h, PeerHandle peer, const std::string& name, bool edit) {
    h.join(peer, name);
    // A failed ASSERT ends this function, not the test that called it.
    ASSERT_TRUE(h.playing(peer)) << name << ": " << (h.farewell(peer) ? h.farewell(peer)->reason : "");
    if (edit) {
        // A cell of dirt beside the spawn, another for each peer.
        static constexpr int32_t AROUND[][2] = {{1, 0}, {-1, 0},  {0, 1},  {0, -1},
                                                {1, 1}, {-1, -1}, {1, -1}, {-1, 1}};
        // The index wraps at eight: peer 1 breaks (127, 4, 128) and peer 2 breaks (128, 4, 129).
        // Two editing peers whose handles differ by 8 would share a cell, and the second would
        // find no dirt there.
        const auto [dx, dz] = AROUND[peer % std::size(AROUND)];
        h.edit(peer, EditKind::Break, {128 + dx, 4, 128 + dz});
        h.batch();
        ASSERT_EQ(h.heard_of<EditApplied>(peer).size(), 1u) << name;
    }
    h.drop(peer);
    h.batch();
}

TEST(ServerPlayers, ChurnedNamesDoNotGrowTheWorldFileBeyondTheCap) {
    const size_t most = 20;
    ServerHarness h(remembering(most));
    visit(h, 1, "Ann", true);
    // With Ann that makes 149 names against room for 20. She is the oldest, so she would be the
    // first to go if age alone decided.
    for (PeerHandle peer = 2; peer < 150; ++peer) visit(h, peer, "churn" + std::to_string(peer), false);
    EXPECT_LE(h.store->remembered_players(), most);
    EXPECT_TRUE(h.store->remembers("Ann")) << "a player who changed a block is kept";
    EXPECT_TRUE(h.store->remembers("churn149")) << "the newest is kept";
    EXPECT_FALSE(h.store->remembers("churn2"));
    h.shut();

    // The same file opened anew: what held for the running store now has to hold for what was
    // written.
    h.open(remembering(most));
    EXPECT_LE(h.store->remembered_players(), most);
    EXPECT_LE(h.store->named_player_count(), most) << "the file's players";
    EXPECT_TRUE(h.store->named_player("Ann", h.atlas).has_value());
    EXPECT_FALSE(h.store->named_player("churn2", h.atlas).has_value());
}

TEST(ServerPlayers, ANewNameFindingOnlyPlayersWhoBuiltIsRefused) {
    ServerHarness h(remembering(3));
    visit(h, 1, "Ann", true);
    visit(h, 2, "Bob", true);
    visit(h, 3, "Cy", true);
    // Nobody is online by now. What has run out is the room for remembered players, and all three
    // have built, so none of them may be forgotten to make room for Dee.
    h.join(4, "Dee");
    ASSERT_TRUE(h.farewell(4).has_value());
    EXPECT_EQ(h.farewell(4)->code, DisconnectCode::ServerFull);
    EXPECT_NE(h.farewell(4)->reason.find("remembers as many players"), std::string::npos);
    h.join(5, "bob");
    EXPECT_TRUE(h.playing(5)) << "a remembered name still joins";
    // Dee was not added, and "bob" counts as Bob.
    EXPECT_EQ(h.store->remembered_players(), 3u);
}

TEST(ServerPlayers, PlayersLongGoneWhoNeverBuiltAreForgotten) {
    const Tick ten_minutes = 10 * 60 * TICKS_PER_SECOND;
    ServerHarness h(remembering(DEFAULT_REMEMBERED_PLAYERS, ten_minutes));
    visit(h, 1, "Ann", false);
    visit(h, 2, "Bob", true);
    h.advance(5min);
    visit(h, 3, "Cy", false);
    h.advance(6min);
    // Both ids are read before the shutdown, because the reopening forgets Ann and her id with
    // her.
    const ActorId first_ann = h.store->actor_of("Ann");
    const ActorId newest = h.store->actor_of("Cy");
    h.shut();
    // Ann is gone eleven minutes and never built; Bob built; Cy left six minutes ago.
    h.open(remembering(DEFAULT_REMEMBERED_PLAYERS, ten_minutes));
    EXPECT_FALSE(h.store->remembers("Ann"));
    EXPECT_FALSE(h.store->named_player("Ann", h.atlas).has_value());
    EXPECT_TRUE(h.store->remembers("Bob"));
    EXPECT_TRUE(h.store->remembers("Cy"));
    EXPECT_TRUE(log_has(h, "forgot 1 player(s)")) << h.log.text();
    // A name forgotten is new again, with an id never given before.
    h.join(4, "Ann");
    // Peer 4 has to be a new handle: the harness keeps `closed` across the reopening, so playing
    // would be false for peers 1 to 3.
    EXPECT_TRUE(h.playing(4));
    EXPECT_TRUE(h.store->remembers("Ann"));
    // Cy was the last new name before the reopening, so the new id has to lie above Cy's, even
    // though Ann's old one is no longer in use.
    EXPECT_GT(h.store->actor_of("Ann"), newest);
    EXPECT_NE(h.store->actor_of("Ann"), first_ann);
}

}  // namespace
}  // namespace vellmora::net_test
