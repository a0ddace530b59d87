// One encode and one decode per message. The type byte is the message's index
// in the Message variant, so the two cannot drift apart.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "protocol/protocol.h"

namespace vellmora {

namespace {

// --- Shared fields ----------------------------------------------------------------------------------

void put(ByteWriter& w, const Cell& c) {
    // The order of the writes is the wire layout, so each put and its get must list the same
    // fields in the same order.
    w.i32(c.x);
    w.i32(c.y);
    w.i32(c.z);
}
void get(ByteReader& r, Cell& c) {
    c.x = r.i32();
    c.y = r.i32();
    c.z = r.i32();
}

void put(ByteWriter& w, const Pose& p) {
    w.f32(p.position.x);
    w.f32(p.position.y);
    w.f32(p.position.z);
    w.f32(p.yaw);
    w.f32(p.pitch);
    // flying is bit 0 and fast is bit 1, so both together give 3, the highest value the decoder
    // accepts.
    w.u8(static_cast<uint8_t>(p.flying | p.fast << 1));
    w.u16(p.selected);
}
void get(ByteReader& r, Pose& p) {
    p.position.x = r.f32();
    p.position.y = r.f32();
    p.position.z = r.f32();
    p.yaw = r.f32();
    p.pitch = r.f32();
    const uint8_t flags = r.u8();
    if (flags > 3) r.fail("unknown pose flags");
    p.flying = flags & 1;
    p.fast = flags & 2;
    p.selected = r.u16();
}

// Relayed poses: 1/128 block in 24 bits covers |v| < 65536; a player who fell
// further than that travels as floats (the WIDE flag).
constexpr float POSITION_STEPS = 128.0f;
// 65535 * 128 is 8388480, which stays below the signed 24-bit maximum of 8388607 even after
// rounding.
constexpr float NARROW_LIMIT = 65535.0f;
constexpr uint8_t FLYING = 1, WIDE = 2;
constexpr double TURN = 2.0 * std::numbers::pi;
constexpr float PITCH_STEPS = 20000.0f;  // per radian; |pitch| < pi/2 fits an i16

void put(ByteWriter& w, const PlayerPose& p) {
    // One flag covers all three axes: a single far coordinate sends the whole position as floats,
    // 12 bytes instead of 9.
    const bool wide = std::abs(p.position.x) > NARROW_LIMIT || std::abs(p.position.y) > NARROW_LIMIT ||
                      std::abs(p.position.z) > NARROW_LIMIT;
    w.u8(p.id);
    w.u8(static_cast<uint8_t>((p.flying ? FLYING : 0) | (wide ? WIDE : 0)));
    for (int axis = 0; axis < 3; ++axis) {
        if (wide) {
            w.f32(p.position[axis]);
            continue;
        }
        // Rounds to the nearest step, then sends the low byte and the upper 16 bits. -1.5 becomes
        // -192, or 0xFFFF40 in 24 bits, sent as 40 FF FF.
        const auto v = static_cast<int32_t>(std::lround(p.position[axis] * POSITION_STEPS));
        w.u8(static_cast<uint8_t>(v));
        w.u16(static_cast<uint16_t>(static_cast<uint32_t>(v) >> 8));
    }
    // fmod keeps the sign of its input, so a negative yaw is lifted by one turn: -pi/2 becomes
    // three quarters of a turn, sent as 49152.
    double yaw = std::fmod(double{p.yaw}, TURN);
    if (yaw < 0) yaw += TURN;
    // A yaw just below a full turn can round to 65536; the mask wraps it to 0, which is the same
    // direction.
    w.u16(static_cast<uint16_t>(std::lround(yaw / TURN * 65536.0) & 0xFFFF));
    // The clamp bounds the product at 32000, within an i16.
    const float pitch = std::clamp(p.pitch, -1.6f, 1.6f);
    w.u16(static_cast<uint16_t>(static_cast<int16_t>(std::lround(pitch * PITCH_STEPS))));
}
void get(ByteReader& r, PlayerPose& p) {
    p.id = r.u8();
    const uint8_t flags = r.u8();
    if (flags > (FLYING | WIDE)) r.fail("unknown pose flags");
    p.flying = flags & FLYING;
    for (int axis = 0; axis < 3; ++axis) {
        if (flags & WIDE) {
            p.position[axis] = r.f32();
            continue;
        }
        const uint32_t lo = r.u8();
        const uint32_t hi = r.u16();
        // Sign-extend the 24-bit value.
        const auto v = static_cast<int32_t>((lo | hi << 8) << 8) >> 8;
        // 24-bit integers fit a float exactly and 128 is a power of two, so this division adds no
        // rounding: -192 gives back -1.5.
        p.position[axis] = static_cast<float>(v) / POSITION_STEPS;
    }
    // The result lies from 0 up to just under a full turn, so a negative yaw comes back as its
    // positive equivalent.
    p.yaw = static_cast<float>(r.u16() / 65536.0 * TURN);
    // The cast to int16_t restores the sign before scaling; without it, downward and upward
    // pitches would mix.
    p.pitch = static_cast<float>(static_cast<int16_t>(r.u16())) / PITCH_STEPS;
}

template <size_t N>
void put(ByteWriter& w, const std::array<uint8_t, N>& a) {
    // No count is written, since N is part of the type at both ends.
    w.raw(a);
}
template <size_t N>
void get(ByteReader& r, std::array<uint8_t, N>& a) {
    const std::span<const uint8_t> bytes = r.raw(N);
    // A failed read yields an empty span, and the array then keeps its old contents.
    if (bytes.size() == N) std::copy(bytes.begin(), bytes.end(), a.begin());
}

void put_text(ByteWriter& w, std::string_view s, size_t max_bytes) {
    // Cuts by bytes to the same limit the matching get passes to text(), so the length check there
    // holds.
    w.text(s.substr(0, max_bytes));
}

// --- Messages -----------------------------------------------------------------------------------------

void put(ByteWriter& w, const Hello& m) {
    // hello_version reads these two bytes straight after the type byte, so nothing may be put
    // before them.
    w.u16(m.version);
    put(w, m.content);
    put_text(w, m.name, MAX_NAME_BYTES);
}
void get(ByteReader& r, Hello& m) {
    m.version = r.u16();
    get(r, m.content);
    m.name = r.text(MAX_NAME_BYTES);
}

void put(ByteWriter& w, const Proof& m) {
    put(w, m.mac);
}
void get(ByteReader& r, Proof& m) {
    get(r, m.mac);
}

void put(ByteWriter& w, const EditRequest& m) {
    w.u32(m.seq);
    w.u8(static_cast<uint8_t>(m.kind));
    put(w, m.cell);
    // Written for a Break as well, so the layout does not depend on the kind.
    w.u16(m.block);
}
void get(ByteReader& r, EditRequest& m) {
    m.seq = r.u32();
    const uint8_t kind = r.u8();
    // The raw number is checked before it becomes an enum. Place has to stay the last enumerator,
    // or this bound must move with it.
    if (kind > static_cast<uint8_t>(EditKind::Place)) r.fail("unknown edit kind");
    m.kind = static_cast<EditKind>(kind);
    get(r, m.cell);
    m.block = r.u16();
}

void put(ByteWriter& w, const PoseUpdate& m) {
    put(w, m.pose);
}
void get(ByteReader& r, PoseUpdate& m) {
    get(r, m.pose);
}

void put(ByteWriter& w, const ChatSend& m) {
    put_text(w, m.text, MAX_CHAT_BYTES);
}
void get(ByteReader& r, ChatSend& m) {
    m.text = r.text(MAX_CHAT_BYTES);
}

void put(ByteWriter& w, const Challenge& m) {
    put(w, m.nonce);
}
void get(ByteReader& r, Challenge& m) {
    get(r, m.nonce);
}

void put(ByteWriter& w, const Welcome& m) {
    w.u8(m.you);
    w.u64(m.seed);
    w.i32(m.width);
    w.i32(m.height);
    w.i32(m.depth);
    // The same capped number drives the count and the loop, so the reader finds exactly as many
    // names as announced.
    const size_t types = std::min(m.block_names.size(), MAX_BLOCK_TYPES);
    w.u16(static_cast<uint16_t>(types));
    for (size_t i = 0; i < types; ++i) put_text(w, m.block_names[i], MAX_BLOCK_NAME_BYTES);
    w.u32(m.change_count);
    // This is the compressed size in bytes; change_count above is the number of changes inside the
    // frame.
    const size_t bytes = std::min(m.changes.size(), MAX_COMPRESSED_CHANGES);
    w.u32(static_cast<uint32_t>(bytes));
    w.raw({m.changes.data(), bytes});
    // A bool is written as 0 or 1, as boolean() demands. The pose follows even when the flag is
    // false, which keeps the layout fixed.
    w.u8(m.has_pose);
    put(w, m.pose);
}
void get(ByteReader& r, Welcome& m) {
    m.you = r.u8();
    if (m.you == 0) r.fail("player id 0");
    m.seed = r.u64();
    // The order of these pointers must match the order in which put writes the sides.
    for (int32_t* side : {&m.width, &m.height, &m.depth}) {
        *side = r.i32();
        if (*side < 1 || *side > MAX_EXTENT_CHUNKS) r.fail("the extent is out of range");
    }
    const uint16_t types = r.u16();
    if (types < 2 || types > MAX_BLOCK_TYPES) r.fail("the block table's size is out of range");
    // Stopping at the first failure avoids filling the list with empty names up to the announced
    // count.
    for (uint16_t i = 0; i < types && !r.failed(); ++i) m.block_names.push_back(r.text(MAX_BLOCK_NAME_BYTES));
    m.change_count = r.u32();
    if (m.change_count > MAX_CHANGES) r.fail("too many changes");
    const uint32_t bytes = r.u32();
    if (bytes > MAX_COMPRESSED_CHANGES) r.fail("the changes are too large");
    // After a failure, or when fewer bytes remain than announced, the span is empty, so a false
    // size allocates nothing. The bytes are then copied because the span only borrows the input.
    const std::span<const uint8_t> changes = r.raw(bytes);
    m.changes.assign(changes.begin(), changes.end());
    m.has_pose = r.boolean();
    get(r, m.pose);
}

void put(ByteWriter& w, const EditApplied& m) {
    w.u8(m.asker);
    w.u32(m.seq);
    put(w, m.cell);
    w.u16(m.block);
}
void get(ByteReader& r, EditApplied& m) {
    m.asker = r.u8();
    m.seq = r.u32();
    get(r, m.cell);
    m.block = r.u16();
}

void put(ByteWriter& w, const EditRefused& m) {
    w.u32(m.seq);
    put(w, m.cell);
    w.u16(m.block);
    w.u8(static_cast<uint8_t>(m.why));
}
void get(ByteReader& r, EditRefused& m) {
    m.seq = r.u32();
    get(r, m.cell);
    m.block = r.u16();
    const uint8_t why = r.u8();
    // The bound relies on NotSaved being the last refusal.
    if (why > static_cast<uint8_t>(EditRefusal::NotSaved)) r.fail("unknown refusal");
    m.why = static_cast<EditRefusal>(why);
}

void put(ByteWriter& w, const PlayerJoined& m) {
    w.u8(m.id);
    put_text(w, m.name, MAX_NAME_BYTES);
    put(w, m.pose);
}
void get(ByteReader& r, PlayerJoined& m) {
    m.id = r.u8();
    m.name = r.text(MAX_NAME_BYTES);
    get(r, m.pose);
}

void put(ByteWriter& w, const PlayerLeft& m) {
    w.u8(m.id);
}
void get(ByteReader& r, PlayerLeft& m) {
    m.id = r.u8();
}

void put(ByteWriter& w, const Poses& m) {
    // The count is one byte, so players past the 255th are left out. Each entry takes 15 bytes, or
    // 18 when wide.
    const size_t n = std::min<size_t>(m.players.size(), 255);
    w.u8(static_cast<uint8_t>(n));
    for (size_t i = 0; i < n; ++i) put(w, m.players[i]);
}
void get(ByteReader& r, Poses& m) {
    const uint8_t n = r.u8();
    // A one-byte count keeps this to 255 entries, so it can be resized before the bytes are known
    // to be there.
    m.players.resize(n);
    for (PlayerPose& p : m.players) get(r, p);
}

void put(ByteWriter& w, const PoseCorrection& m) {
    put(w, m.pose);
}
void get(ByteReader& r, PoseCorrection& m) {
    get(r, m.pose);
}

void put(ByteWriter& w, const ChatRelay& m) {
    put_text(w, m.from, MAX_NAME_BYTES);
    put_text(w, m.text, MAX_CHAT_BYTES);
}
void get(ByteReader& r, ChatRelay& m) {
    m.from = r.text(MAX_NAME_BYTES);
    m.text = r.text(MAX_CHAT_BYTES);
}

void put(ByteWriter& w, const Disconnect& m) {
    w.u8(static_cast<uint8_t>(m.code));
    put_text(w, m.reason, MAX_REASON_BYTES);
}
void get(ByteReader& r, Disconnect& m) {
    const uint8_t code = r.u8();
    // Timeout must remain the last code for this range check to cover them all.
    if (code > static_cast<uint8_t>(DisconnectCode::Timeout)) r.fail("unknown disconnect code");
    m.code = static_cast<DisconnectCode>(code);
    m.reason = r.text(MAX_REASON_BYTES);
}

// --- Names and the type byte -------------------------------------------------------------------------

constexpr std::string_view NAMES[] = {"Hello",          "Proof",        "EditRequest", "PoseUpdate",
                                      "ChatSend",       "Challenge",    "Welcome",     "EditApplied",
                                      "EditRefused",    "PlayerJoined", "PlayerLeft",  "Poses",
                                      "PoseCorrection", "ChatRelay",    "Disconnect"};
// Catches a missing or extra name, but not a wrong order: NAMES must follow the variant's order by
// hand.
static_assert(std::size(NAMES) == std::variant_size_v<Message>);
// from_player depends on all player messages standing before this index in the variant. Inserting
// one among them shifts this boundary and the type bytes after it.
constexpr size_t FIRST_SERVER_MESSAGE = 5;  // Challenge

// Decodes the alternative with index I when the type byte says so.
template <size_t I = 0>
Result<Message> decode_as(uint8_t type, ByteReader& r) {
    // Ends the recursion. `if constexpr` also keeps the other branch from asking for an
    // alternative past the last one.
    if constexpr (I == std::variant_size_v<Message>) {
        return make_error("unknown message type " + std::to_string(type));
    } else {
        // Counts up until the index matches: type 2 passes through I = 0 and 1, then decodes an
        // EditRequest at I = 2.
        if (type != I) return decode_as<I + 1>(type, r);
        std::variant_alternative_t<I, Message> message;
        get(r, message);
        const std::string name(NAMES[I]);
        // The failure is tested first, since remaining() reports 0 on a failed reader and would
        // hide it.
        if (r.failed())
            return make_error(std::string_view(r.problem()) == "truncated" ? "truncated " + name
                                                                           : name + ": " + r.problem());
        if (r.remaining() > 0)
            return make_error(name + ": " + std::to_string(r.remaining()) + " bytes after its end");
        return Message(std::move(message));
    }
}

}  // namespace

bool from_player(const Message& message) {
    return message.index() < FIRST_SERVER_MESSAGE;
}

std::string_view message_name(const Message& message) {
    return NAMES[message.index()];
}

std::vector<uint8_t> encode(const Message& message) {
    ByteWriter w;
    w.u8(static_cast<uint8_t>(message.index()));
    // The overload of put is picked by the type the variant holds, so a new message needs its own
    // put and get.
    std::visit([&w](const auto& m) { put(w, m); }, message);
    return w.take();
}

Result<Message> decode(std::span<const uint8_t> bytes) {
    ByteReader r(bytes);
    const uint8_t type = r.u8();
    // One byte was asked for, so the only possible failure is an input with no bytes.
    if (r.failed()) return make_error("an empty message");
    return decode_as(type, r);
}

std::optional<uint16_t> hello_version(std::span<const uint8_t> bytes) {
    ByteReader r(bytes);
    // Empty input also reads as 0 and passes this test; the failed() check below turns it away.
    if (r.u8() != 0) return std::nullopt;  // Hello is type 0
    const uint16_t version = r.u16();
    if (r.failed()) return std::nullopt;
    return version;
}

}  // namespace vellmora
