/*
 * Exercises the wire protocol through encode and decode, and the helpers for player names, log
 * text and compressed world changes. One list of sample messages feeds both the round-trip and the
 * cut-short test, so a message added to it is covered by both. The refusal tests take good
 * encodings and overwrite chosen bytes, which ties them to the field layout, and several compare
 * error texts exactly. Relayed poses lose precision on the wire, so they are compared as bytes or
 * within a tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "protocol/protocol.h"

namespace vellmora {
namespace {

Pose sample_pose() {
    return Pose{{12.5f, 40.25f, -3.0f}, 1.25f, -0.5f, true, false, 7};
}

// One of every message, each with fields away from their defaults.
std::vector<Message> every_message() {
    Welcome welcome;
    welcome.you = 3;
    welcome.seed = 18446744073709551615ull;
    welcome.width = 16;
    welcome.height = 4;
    welcome.depth = 16;
    welcome.block_names = {"vellmora:air", "vellmora:barrier", "vellmora:stone"};
    // Must match the number of changes compressed below; decompress_changes refuses a frame that
    // holds more or fewer than the count it is given.
    welcome.change_count = 1;
    welcome.changes = compress_changes({{{1, 2, 3}, 2}});
    welcome.has_pose = true;
    welcome.pose = sample_pose();
    Fingerprint content{};
    content[0] = 0xAB;
    content[31] = 0xCD;
    Proof proof;
    proof.mac.fill(0x5A);
    Challenge challenge;
    challenge.nonce.fill(0xA5);
    // The two entries in Poses cover both position encodings: the first fits the compact form,
    // while an x of -100000.5 is too far out for it and goes as floats.
    return {
        Hello{PROTOCOL_VERSION, content, "Jürgen"},
        proof,
        EditRequest{0xDEADBEEF, EditKind::Place, {-5, 70, 300}, 4},
        PoseUpdate{sample_pose()},
        ChatSend{"hello ✓"},
        challenge,
        welcome,
        EditApplied{2, 9, {1, 2, 3}, 5},
        EditRefused{11, {4, 5, 6}, 2, EditRefusal::TooFast},
        PlayerJoined{4, "bot-4", {4, {10.0f, 33.5f, 200.25f}, 0.5f, 0.25f, true}},
        PlayerLeft{4},
        Poses{{{1, {1.0f, 2.0f, 3.0f}, 0.0f, 0.0f, false}, {2, {-100000.5f, 2.0f, 3.0f}, 3.0f, -1.0f, true}}},
        PoseCorrection{sample_pose()},
        ChatRelay{"", "server going down"},
        Disconnect{DisconnectCode::ServerStopped, "server stopped"},
    };
}

TEST(Protocol, EveryMessageSurvivesItsRoundTrip) {
    for (const Message& message : every_message()) {
        SCOPED_TRACE(std::string(message_name(message)));
        const std::vector<uint8_t> bytes = encode(message);
        Result<Message> back = decode(bytes);
        ASSERT_TRUE(back.ok()) << back.error().message;
        // Relayed poses are quantised, so the bytes are compared, not the values.
        EXPECT_EQ(back->index(), message.index());
        // Holds only if quantising an already quantised pose changes nothing.
        EXPECT_EQ(encode(*back), bytes);
    }
}

TEST(Protocol, FieldsAreLittleEndianAtFixedPlaces) {
    const std::vector<uint8_t> bytes =
        encode(EditRequest{0x04030201, EditKind::Place, {-2, 0x0A0B0C0D, 0}, 0x1234});
    // One type byte, four for the request number, one for the kind, three four-byte coordinates
    // and two for the block make 20. The -2 shows as FE FF FF FF, two's complement with the low
    // byte first, and 0x1234 as 34 12.
    const std::vector<uint8_t> expected = {2,    1,    2,    3,    4, 1, 0xFE, 0xFF, 0xFF, 0xFF,
                                           0x0D, 0x0C, 0x0B, 0x0A, 0, 0, 0,    0,    0x34, 0x12};
    EXPECT_EQ(bytes, expected);
}

TEST(Protocol, EveryCutShortMessageIsRefusedAsTruncated) {
    for (const Message& message : every_message()) {
        const std::vector<uint8_t> bytes = encode(message);
        // Starts at one byte, since an empty buffer has an error of its own. Refusing each prefix
        // means no message may end in a field that can be dropped without a trace.
        for (size_t n = 1; n < bytes.size(); ++n) {
            Result<Message> cut = decode(std::span(bytes).first(n));
            ASSERT_FALSE(cut.ok()) << message_name(message) << " cut to " << n << " bytes";
        }
    }
    const std::vector<uint8_t> edit = encode(EditRequest{});
    // Seven of the twenty bytes: type, number and kind are whole, and the cut falls inside x.
    EXPECT_EQ(decode(std::span(edit).first(7)).error().message, "truncated EditRequest");
}

TEST(Protocol, ExtraBytesAndUnknownTypesAreRefused) {
    std::vector<uint8_t> bytes = encode(PlayerLeft{3});
    bytes.push_back(0);
    // PlayerLeft is its type byte and a one-byte id, so the third byte is the one left over.
    EXPECT_EQ(decode(bytes).error().message, "PlayerLeft: 1 bytes after its end");
    EXPECT_EQ(decode(std::vector<uint8_t>{200}).error().message, "unknown message type 200");
    EXPECT_EQ(decode(std::vector<uint8_t>{}).error().message, "an empty message");
}

TEST(Protocol, FieldsOutOfRangeAreRefusedWithTheirCause) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    std::vector<uint8_t> bad_utf8 = encode(ChatSend{"ab"});
    // Byte 3 is the first letter, after the type and a two-byte length; 0xFF occurs nowhere in
    // UTF-8.
    bad_utf8[3] = 0xFF;
    std::vector<uint8_t> long_name = encode(ChatRelay{"", ""});
    // The message is only five bytes long, yet the expected error is about the limit, so the
    // length must be checked against the limit before the bytes left.
    long_name[1] = 200;  // the name's length, beyond MAX_NAME_BYTES
    std::vector<uint8_t> nan_pose = encode(PoseUpdate{sample_pose()});
    // Bytes 1 to 4 are x, low byte first: 00 00 C0 7F reads as 0x7FC00000.
    nan_pose[1] = 0;
    nan_pose[2] = 0;
    nan_pose[3] = 0xC0;
    nan_pose[4] = 0x7F;  // a quiet NaN as x
    std::vector<uint8_t> bad_kind = encode(EditRequest{});
    bad_kind[5] = 2;
    std::vector<uint8_t> bad_flag = encode(Disconnect{});
    bad_flag[1] = 99;
    const Case cases[] = {
        {"text not UTF-8", bad_utf8, "ChatSend: a text is not UTF-8"},
        {"text too long", long_name, "ChatRelay: a text is longer than allowed"},
        {"NaN", nan_pose, "PoseUpdate: a number is not finite"},
        {"edit kind", bad_kind, "EditRequest: unknown edit kind"},
        {"disconnect code", bad_flag, "Disconnect: unknown disconnect code"},
    };
    for (const Case& c : cases) {
        Result<Message> decoded = decode(c.bytes);
        ASSERT_FALSE(decoded.ok()) << c.what;
        EXPECT_EQ(decoded.error().message, c.message) << c.what;
    }
}

// Lets a peer of another protocol version be recognised even when its Hello cannot be decoded, so
// the type byte and the two version bytes must stay where they are. Here 0x39 + 0x05 * 256 = 1337.
TEST(Protocol, HelloVersionIsReadableWhateverFollows) {
    std::vector<uint8_t> bytes = {0, 0x39, 0x05, 1, 2};  // version 1337, then garbage
    EXPECT_EQ(hello_version(bytes), 1337);
    EXPECT_FALSE(decode(bytes).ok());
    EXPECT_EQ(hello_version(encode(PlayerLeft{1})), std::nullopt);
    EXPECT_EQ(hello_version(std::vector<uint8_t>{0, 1}), std::nullopt);
}

TEST(Protocol, RelayedPosesKeepAnEighthOfAHundredthOfABlock) {
    // Positions go as 24-bit steps of 1/128 block, which reach about 65536 blocks either way:
    // -65000 still fits, while -1.0e7 does not and is sent as floats.
    const PlayerPose cases[] = {
        {1, {128.5f, 63.0f, 0.0078125f}, 0.0f, 0.0f, false},
        {2, {-1.0f, -65000.0f, 255.99f}, 6.2f, 1.5706f, true},
        {3, {0.0f, -1.0e7f, 3.0f}, -2.0f, -1.5706f, false},  // fell far: floats
    };
    for (const PlayerPose& pose : cases) {
        Result<Message> back = decode(encode(Poses{{pose}}));
        ASSERT_TRUE(back.ok());
        const PlayerPose& got = std::get<Poses>(*back).players.at(0);
        EXPECT_EQ(got.id, pose.id);
        EXPECT_EQ(got.flying, pose.flying);
        // The tolerance is half a step of 1/128. For example 255.99 is 32766.72 steps, comes back
        // from step 32767 as 255.9922, and is off by 0.0022.
        for (int axis = 0; axis < 3; ++axis) EXPECT_NEAR(got.position[axis], pose.position[axis], 1.0 / 256);
        const double turn = 2 * 3.14159265358979;
        // A yaw is sent as a fraction of a turn, so -2.0 may come back as about 4.283; the
        // remainder drops whole turns before comparing.
        const double yaw_error = std::remainder(double{got.yaw} - pose.yaw, turn);
        EXPECT_NEAR(yaw_error, 0.0, 1e-4);
        EXPECT_NEAR(got.pitch, pose.pitch, 1e-4);
    }
}

// A name is ASCII letters, digits, '_' and '-': nothing that looks like another
// name or hides a character gets in.
TEST(Protocol, PlayerNames) {
    struct Case {
        std::string name;
        bool valid;
    };
    // Sixteen characters are the most allowed. The byte-order mark case is split into two literals
    // because a hex escape swallows every hex digit after it, and the A of Ann is one. Decoding
    // does not apply this rule: the Hello from Jürgen above decodes, so a name has to be checked
    // separately.
    const Case cases[] = {
        {"a", true},
        {"Sixteen_chars-ok", true},
        {"Player0042", true},  // the game's own default
        {"Seventeen_chars_x", false},
        {"", false},
        {"two words", false},
        {" lead", false},
        {"J\xC3\xBCrgen", false},    // a letter beyond ASCII
        {"\xD0\x90nn", false},       // Cyrillic A
        {"Ann\xE2\x80\x8B", false},  // zero-width space
        {"\xE2\x80\x8B", false},     // nothing but one
        {"An\xC2\xA0n", false},      // no-break space
        {"\xE2\x80\xAEnnA", false},  // right-to-left override
        {"\xEF\xBB\xBF"
         "Ann",
         false},                 // byte-order mark
        {"Ann\xCC\x81", false},  // combining acute accent
        {"tab\there", false},
        {"del\x7F", false},
        {"c1\xC2\x85", false},
        {"bad\xFF", false},
        {"Ann.", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_valid_player_name(c.name), c.valid) << c.name;
}

TEST(Protocol, NamesAreOneWhateverTheirCase) {
    EXPECT_TRUE(same_player_name("Ann", "aNN"));
    EXPECT_EQ(player_name_key("Ann_X-9"), "ann_x-9");
    EXPECT_FALSE(same_player_name("Ann", "Anne"));
    EXPECT_FALSE(same_player_name("Ann_", "Ann-"));
}

// What reaches a log shows every hidden character instead of obeying it.
TEST(Protocol, LoggedTextShowsWhatItHides) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain text", "plain text"},
        {"Ann\nBob joined", "Ann\\nBob joined"},
        {"\x1B]0;owned\x07\x1B[2J", "\\x1B]0;owned\\x07\\x1B[2J"},
        {"c1 \xC2\x9B"
         "2J",
         "c1 \\x9B2J"},
        {"del\x7F", "del\\x7F"},
        {"\xE2\x80\xAEnnA", "\\u{202E}nnA"},
        {"\xE2\x81\xA6x\xE2\x81\xA9", "\\u{2066}x\\u{2069}"},
        {"\xEF\xBB\xBFzero\xE2\x80\x8Bwidth", "\\u{FEFF}zero\\u{200B}width"},
        {"a\\nb", "a\\\\nb"},  // a backslash cannot forge an escape
        {"not utf-8 \xFF\xC3", "not utf-8 \\xFF\\xC3"},
        {"J\xC3\xBCrgen", "J\xC3\xBCrgen"},
    };
    for (const Case& c : cases) EXPECT_EQ(log_text(c.in), c.out) << c.out;
    EXPECT_EQ(log_text(std::string(600, 'x'), 512), std::string(512, 'x') + "...");
    // Three bytes hold a, b and half of the two-byte ü.
    EXPECT_EQ(log_text("ab\xC3\xBC", 3), "ab...") << "a character the limit cuts is left out";
}

TEST(Protocol, ChangesRoundTripInAnyOrder) {
    std::vector<CellBlock> changes;
    // The three coordinates all repeat every 256 steps, so the 5000 entries cover 256 cells, each
    // listed many times with differing ids.
    for (int32_t i = 0; i < 5000; ++i)
        changes.push_back({{(i * 37) % 256, (i * 11) % 64, (i * 101) % 256}, uint16_t(i % 9)});
    // Distinct cells only: a cell appears once in a world's changes.
    std::sort(changes.begin(), changes.end(), [](const CellBlock& a, const CellBlock& b) {
        return std::tie(a.cell.z, a.cell.y, a.cell.x) < std::tie(b.cell.z, b.cell.y, b.cell.x);
    });
    // unique drops only neighbours, hence the sort before it. Which id survives for a cell is left
    // open by std::sort, which does not matter: the survivors are what the result is compared
    // with.
    changes.erase(std::unique(changes.begin(), changes.end(),
                              [](const CellBlock& a, const CellBlock& b) { return a.cell == b.cell; }),
                  changes.end());
    std::vector<CellBlock> shuffled = changes;
    std::reverse(shuffled.begin(), shuffled.end());
    const std::vector<uint8_t> frame = compress_changes(shuffled);
    Result<std::vector<CellBlock>> back =
        decompress_changes(frame, static_cast<uint32_t>(changes.size()), {256, 64, 256}, 9);
    ASSERT_TRUE(back.ok()) << back.error().message;
    auto by_cell = [](const CellBlock& a, const CellBlock& b) {
        return std::tie(a.cell.x, a.cell.y, a.cell.z) < std::tie(b.cell.x, b.cell.y, b.cell.z);
    };
    std::sort(changes.begin(), changes.end(), by_cell);
    std::sort(back->begin(), back->end(), by_cell);
    EXPECT_EQ(*back, changes);
}

TEST(Protocol, ChangesThatDoNotFitTheWorldAreRefused) {
    const std::vector<uint8_t> frame = compress_changes({{{10, 20, 30}, 5}, {{11, 20, 30}, 2}});
    struct Case {
        const char* what;
        uint32_t count;
        Cell extent;
        size_t types;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> damaged = frame;
    damaged[damaged.size() / 2] ^= 0x55;
    // The extent's x of 8 excludes the cells at x 10 and 11, and five block types admit ids 0 to 4
    // but not 5.
    const Case cases[] = {
        {"more than sent", 3, {256, 64, 256}, 9, frame},
        {"fewer than sent", 1, {256, 64, 256}, 9, frame},
        {"a smaller world", 2, {8, 64, 256}, 9, frame},
        {"an unknown block", 2, {256, 64, 256}, 5, frame},
        {"not zstd", 2, {256, 64, 256}, 9, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"damaged", 2, {256, 64, 256}, 9, damaged},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(decompress_changes(c.bytes, c.count, c.extent, c.types).ok()) << c.what;
    // The same frame with the right arguments passes, so the refusals above come from what each
    // case changed.
    EXPECT_TRUE(decompress_changes(frame, 2, {256, 64, 256}, 9).ok());
    const std::vector<uint8_t> none = compress_changes({});
    Result<std::vector<CellBlock>> empty = decompress_changes(none, 0, {256, 64, 256}, 9);
    ASSERT_TRUE(empty.ok()) << empty.error().message;
    EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace vellmora
