// The network protocol: a small, versioned set of binary messages between the
// dedicated server and its players, with an explicit little-endian codec. No
// struct is ever copied to the wire: every field goes through one read or write
// of a primitive, and every decode checks lengths, ranges and UTF-8, so a
// message from the network can only be a well-formed value or an error.
//
// The transport (net/transport.h) carries the bytes; the server's and the
// client's game rules (server/, client/) give them meaning. Nothing here knows
// of either.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <glm/vec3.hpp>

#include "common/result.h"

namespace vellmora {

// Raised whenever a message's layout or meaning changes; a client and a server of
// different versions refuse each other at the first message.
inline constexpr uint16_t PROTOCOL_VERSION = 2;
// The server's UDP port unless --port says otherwise.
inline constexpr uint16_t DEFAULT_PORT = 28462;

// --- Bytes ------------------------------------------------------------------------------------

// Appends little-endian primitives to a growing buffer; cannot fail.
class ByteWriter {
public:
    void u8(uint8_t v) { bytes_.push_back(v); }
    void u16(uint16_t v);
    void u32(uint32_t v);
    void u64(uint64_t v);
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    void f32(float v);
    void raw(std::span<const uint8_t> data) { bytes_.insert(bytes_.end(), data.begin(), data.end()); }
    // A u16 byte count, then the bytes. Callers keep texts within their limits.
    void text(std::string_view s);

    const std::vector<uint8_t>& bytes() const { return bytes_; }
    std::vector<uint8_t> take() { return std::move(bytes_); }

private:
    std::vector<uint8_t> bytes_;
};

// Reads little-endian primitives from a byte span. Reading past the end, or a
// check that failed (fail()), marks the reader failed; from then on every read
// gives zero, so a decoder reads all its fields and checks failed() once.
class ByteReader {
public:
    explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}

    uint8_t u8();
    uint16_t u16();
    uint32_t u32();
    uint64_t u64();
    int32_t i32() { return static_cast<int32_t>(u32()); }
    // Fails on NaN and infinities: no field of ours holds one.
    float f32();
    bool boolean();  // one byte, 0 or 1
    // A u16 byte count, at most `max_bytes`, then valid UTF-8.
    std::string text(size_t max_bytes);
    std::span<const uint8_t> raw(size_t count);

    // Marks the reader failed because a value was out of range; the first
    // cause is kept ("truncated" when the bytes ran out first).
    void fail(const char* why);
    bool failed() const { return problem_ != nullptr; }
    const char* problem() const { return problem_ ? problem_ : ""; }
    size_t remaining() const { return failed() ? 0 : data_.size() - at_; }

private:
    const uint8_t* take(size_t count);  // nullptr (and failed) when fewer remain

    std::span<const uint8_t> data_;
    size_t at_ = 0;
    const char* problem_ = nullptr;
};

// --- Rules shared by both ends ------------------------------------------------------------------

// A player's name: 1 to MAX_NAME_CHARS of the ASCII letters, digits, '_' and
// '-'. Nothing else, so no two names can look alike or hide a character, and
// every name is already in its normal form.
bool is_valid_player_name(std::string_view name);
// Names are one name whatever their letters' case ("Ann" is "ann"): the key
// they are compared by, and the comparison.
std::string player_name_key(std::string_view name);
bool same_player_name(std::string_view a, std::string_view b);
inline constexpr size_t MAX_NAME_CHARS = 16;
// A name's field on the wire: a longer one still decodes, to be refused by name.
inline constexpr size_t MAX_NAME_BYTES = 64;
inline constexpr size_t MAX_CHAT_BYTES = 256;  // one chat line
inline constexpr size_t MAX_REASON_BYTES = 512;
inline constexpr size_t MAX_BLOCK_TYPES = 4096;
inline constexpr size_t MAX_BLOCK_NAME_BYTES = 256;  // "namespace:name"
inline constexpr int32_t MAX_EXTENT_CHUNKS = 4096;
// The compressed changes of a join; a world of 256 x 64 x 256 cells has 4 M cells.
inline constexpr size_t MAX_CHANGES = 1 << 24;
inline constexpr size_t MAX_COMPRESSED_CHANGES = 64u << 20;
inline constexpr size_t FINGERPRINT_BYTES = 32;
inline constexpr size_t CHALLENGE_BYTES = 32;
inline constexpr size_t PROOF_BYTES = 32;

using Fingerprint = std::array<uint8_t, FINGERPRINT_BYTES>;
using PlayerId = uint8_t;  // 1 .. 255 on a server; 0 is nobody

struct Cell {
    int32_t x = 0, y = 0, z = 0;
    bool operator==(const Cell&) const = default;
};

// A player's own pose, exact: what a client reports and the server stores.
struct Pose {
    glm::vec3 position{0.0f};  // centre of the box's bottom face
    float yaw = 0, pitch = 0;  // radians
    bool flying = false, fast = false;
    uint16_t selected = 0;  // block id in the server's table
    bool operator==(const Pose&) const = default;
};

// Another player's pose as the server relays it: the position in 1/128 block
// (exact for anything the world's cells can hold) and the view in 1/65536 turn.
struct PlayerPose {
    PlayerId id = 0;
    glm::vec3 position{0.0f};
    float yaw = 0, pitch = 0;
    bool flying = false;
    bool operator==(const PlayerPose&) const = default;
};

// One stored change of a join: a cell and the block it holds (the world's
// events are CellChange, in authority/events.h).
struct CellBlock {
    Cell cell;
    uint16_t block = 0;
    bool operator==(const CellBlock&) const = default;
};

enum class EditKind : uint8_t { Break = 0, Place = 1 };

// Why an edit was refused.
enum class EditRefusal : uint8_t {
    OutsideWorld = 0,
    OutOfReach = 1,
    UnknownBlock = 2,  // not a block a player can place
    Unbreakable = 3,
    Occupied = 4,   // a place into a cell that is not air
    InPlayer = 5,   // a place into a player's box
    TooFast = 6,    // more than the edits a second allowed
    NotJoined = 7,  // before the join completed
    NotSaved = 8,   // the server cannot write its world file just now
};

// Why a connection ends; the text says it for people.
enum class DisconnectCode : uint8_t {
    OtherVersion = 0,
    OtherContent = 1,
    WrongPassword = 2,
    NameTaken = 3,
    NameInvalid = 4,
    ServerFull = 5,
    TryLater = 6,   // too many wrong passwords from this address
    Malformed = 7,  // a message that does not decode, or comes out of order
    Kicked = 8,
    ServerStopped = 9,
    Timeout = 10,  // set by a client when the transport gave up
};

// Whether a code point is a control or an invisible format character: C0, DEL
// and C1 (a forged line break, a terminal escape), the bidirectional marks,
// embeddings, overrides and isolates, zero-width characters, the byte-order
// mark, fillers, variation selectors and tags.
bool is_hidden_code_point(uint32_t code);
// The length of the UTF-8 character at `at` and its code point; 0 when the
// bytes there are not one.
size_t utf8_char_at(std::string_view text, size_t at, uint32_t& code);
// Text from outside as a log line or a console may hold it: every hidden code
// point becomes a visible escape ("\n", "\x1B", "\u{202E}"), every byte that
// is not UTF-8 "\xFF", and a backslash doubles, so nothing can forge a line,
// move the terminal's cursor or reorder what follows. At most `max_bytes` of
// the text are shown, then "...".
inline constexpr size_t MAX_LOGGED_TEXT_BYTES = 512;
std::string log_text(std::string_view text, size_t max_bytes = MAX_LOGGED_TEXT_BYTES);

// --- Messages from a player to the server ---------------------------------------------------------

struct Hello {
    uint16_t version = PROTOCOL_VERSION;  // first, so any version can read it
    Fingerprint content{};
    std::string name;
};
struct Proof {
    std::array<uint8_t, PROOF_BYTES> mac{};
};
struct EditRequest {
    uint32_t seq = 0;  // the asker's own numbering, echoed back
    EditKind kind = EditKind::Break;
    Cell cell;
    uint16_t block = 0;  // for Place
};
struct PoseUpdate {
    Pose pose;
};
struct ChatSend {
    std::string text;
};

// --- Messages from the server -------------------------------------------------------------------------

struct Challenge {
    std::array<uint8_t, CHALLENGE_BYTES> nonce{};
};
struct Welcome {
    PlayerId you = 0;
    uint64_t seed = 0;
    int32_t width = 0, height = 0, depth = 0;  // chunks
    std::vector<std::string> block_names;      // "namespace:name", index = the server's block id
    uint32_t change_count = 0;
    std::vector<uint8_t> changes;  // zstd: compress_changes()
    bool has_pose = false;         // the player was here before
    Pose pose;
};
struct EditApplied {
    PlayerId asker = 0;
    uint32_t seq = 0;
    Cell cell;
    uint16_t block = 0;  // what the cell holds now
};
struct EditRefused {
    uint32_t seq = 0;
    Cell cell;
    uint16_t block = 0;  // what the cell truly holds
    EditRefusal why = EditRefusal::OutsideWorld;
};
struct PlayerJoined {
    PlayerId id = 0;
    std::string name;
    PlayerPose pose;
};
struct PlayerLeft {
    PlayerId id = 0;
};
struct Poses {
    std::vector<PlayerPose> players;  // those that moved since the last
};
struct PoseCorrection {
    Pose pose;
};
struct ChatRelay {
    std::string from;  // empty: the server's console
    std::string text;
};
struct Disconnect {
    DisconnectCode code = DisconnectCode::Malformed;
    std::string reason;
};

using Message =
    std::variant<Hello, Proof, EditRequest, PoseUpdate, ChatSend, Challenge, Welcome, EditApplied,
                 EditRefused, PlayerJoined, PlayerLeft, Poses, PoseCorrection, ChatRelay, Disconnect>;

// True for the messages a player sends (the server refuses the others).
bool from_player(const Message& message);
// The message's name, for logs and reasons ("EditRequest").
std::string_view message_name(const Message& message);

// The message's bytes: a type byte, then its fields. Texts and lists over their
// limits are cut to them (the encoders' callers never make such values).
std::vector<uint8_t> encode(const Message& message);
// A message, or why the bytes are none: "truncated EditRequest", "unknown
// message type 200", "Hello: the name is not UTF-8", "ChatSend: 3 bytes after
// its end", ...
Result<Message> decode(std::span<const uint8_t> bytes);
// The version a Hello claims even when the rest of it does not decode (a client
// of another version may lay it out otherwise); nullopt if it is no Hello.
std::optional<uint16_t> hello_version(std::span<const uint8_t> bytes);

// --- The changes of a join -------------------------------------------------------------------------

// The changes as one zstd frame (sorted by z, y, x; the cells' order is free).
std::vector<uint8_t> compress_changes(std::vector<CellBlock> changes);
// The inverse, expecting exactly `count` changes inside the extent (in blocks)
// with block ids below `block_types`; an error names what was wrong.
Result<std::vector<CellBlock>> decompress_changes(std::span<const uint8_t> bytes, uint32_t count,
                                                   Cell extent_blocks, size_t block_types);

}  // namespace vellmora
