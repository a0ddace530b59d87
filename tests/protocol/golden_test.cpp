// Every message's bytes, checked in for this protocol version: a change of any
// message's layout that does not also raise PROTOCOL_VERSION fails here. After
// raising the version on purpose, print the new table with
// VELLMORA_PRINT_GOLDEN=1 and paste it below.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/protocol.h"

namespace vellmora {
namespace {

// The version the table below was written for.
constexpr uint16_t GOLDEN_VERSION = 2;

std::string hex(const std::vector<uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// One of every message with every field away from its default. The join's
// changes are a fixed blob, not compressed here, so the table does not depend
// on the compressor's version.
std::vector<Message> samples() {
    const Pose pose{{12.5f, 40.25f, -3.0f}, 1.25f, -0.5f, true, false, 7};
    Fingerprint content{};
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7 + 1);
    Proof proof;
    proof.mac.fill(0x5A);
    Challenge challenge;
    challenge.nonce.fill(0xA5);
    Welcome welcome;
    welcome.you = 3;
    welcome.seed = 0x0123456789ABCDEFull;
    welcome.width = 16;
    welcome.height = 4;
    welcome.depth = 16;
    welcome.block_names = {"vellmora:air", "vellmora:barrier", "vellmora:stone"};
    welcome.change_count = 2;
    welcome.changes = {0xC0, 0xFF, 0xEE, 0x01};
    welcome.has_pose = true;
    welcome.pose = pose;
    return {
        Hello{GOLDEN_VERSION, content, "Jürgen"},
        proof,
        EditRequest{0xDEADBEEF, EditKind::Place, {-5, 70, 300}, 4},
        PoseUpdate{pose},
        ChatSend{"hello ✓"},
        challenge,
        welcome,
        EditApplied{2, 9, {1, 2, 3}, 5},
        EditRefused{11, {4, 5, 6}, 2, EditRefusal::NotSaved},
        PlayerJoined{4, "bot-4", {4, {10.0f, 33.5f, 200.25f}, 0.5f, 0.25f, true}},
        PlayerLeft{4},
        Poses{{{1, {1.0f, 2.0f, 3.0f}, 0.0f, 0.0f, false}, {2, {-100000.5f, 2.0f, 3.0f}, 3.0f, -1.0f, true}}},
        PoseCorrection{pose},
        ChatRelay{"Ann", "server going down"},
        Disconnect{DisconnectCode::ServerStopped, "server stopped"},
    };
}

struct Golden {
    const char* name;
    const char* bytes;
};

// clang-format off
const Golden GOLDEN[] = {
    {"Hello", "00020001080f161d242b323940474e555c636a71787f868d949ba2a9b0b7bec5ccd3da07004ac3bc7267656e"},
    {"Proof", "015a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a"},
    {"EditRequest", "02efbeadde01fbffffff460000002c0100000400"},
    {"PoseUpdate", "030000484100002142000040c00000a03f000000bf010700"},
    {"ChatSend", "04090068656c6c6f20e29c93"},
    {"Challenge", "05a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5"},
    {"Welcome", "0603efcdab896745230110000000040000001000000003000c0076656c6c6d6f72613a616972100076656c6c6d6f72613a626172726965720e0076656c6c6d6f72613a73746f6e650200000004000000c0ffee01010000484100002142000040c00000a03f000000bf010700"},
    {"EditApplied", "0702090000000100000002000000030000000500"},
    {"EditRefused", "080b000000040000000500000006000000020008"},
    {"PlayerJoined", "09040500626f742d340401000500c010002064005f148813"},
    {"PlayerLeft", "0a04"},
    {"Poses", "0b0201008000000001008001000000000002034050c3c700000040000040403b7ae0b1"},
    {"PoseCorrection", "0c0000484100002142000040c00000a03f000000bf010700"},
    {"ChatRelay", "0d0300416e6e110073657276657220676f696e6720646f776e"},
    {"Disconnect", "0e090e007365727665722073746f70706564"},
};
// clang-format on

TEST(ProtocolGolden, TheTableIsForThisVersion) {
    EXPECT_EQ(PROTOCOL_VERSION, GOLDEN_VERSION)
        << "the protocol's version changed: print the new table (VELLMORA_PRINT_GOLDEN=1) and check it in";
}

TEST(ProtocolGolden, EveryMessageEncodesToItsCheckedInBytes) {
    const std::vector<Message> messages = samples();
    if (std::getenv("VELLMORA_PRINT_GOLDEN") != nullptr) {
        for (const Message& m : messages)
            std::printf("    {\"%s\", \"%s\"},\n", std::string(message_name(m)).c_str(), hex(encode(m)).c_str());
    }
    ASSERT_EQ(std::size(GOLDEN), messages.size()) << "every message needs its checked-in bytes";
    for (size_t i = 0; i < messages.size(); ++i) {
        SCOPED_TRACE(GOLDEN[i].name);
        EXPECT_EQ(message_name(messages[i]), GOLDEN[i].name);
        const std::vector<uint8_t> bytes = encode(messages[i]);
        EXPECT_EQ(hex(bytes), GOLDEN[i].bytes) << "the layout changed without a new protocol version";
        // The checked-in bytes still read as the message.
        Result<Message> back = decode(bytes);
        ASSERT_TRUE(back.ok()) << back.error().message;
        EXPECT_EQ(back->index(), messages[i].index());
    }
}

}  // namespace
}  // namespace vellmora
