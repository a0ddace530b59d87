// The byte codec and the player-name rule.
#include <bit>
#include <cmath>
#include <cstring>

#include "protocol/protocol.h"
#include "resources/resources.h"

namespace vellmora {

// --- Writing ---------------------------------------------------------------------------------------

void ByteWriter::u16(uint16_t v) {
    u8(static_cast<uint8_t>(v));
    u8(static_cast<uint8_t>(v >> 8));
}

void ByteWriter::u32(uint32_t v) {
    u16(static_cast<uint16_t>(v));
    u16(static_cast<uint16_t>(v >> 16));
}

void ByteWriter::u64(uint64_t v) {
    u32(static_cast<uint32_t>(v));
    u32(static_cast<uint32_t>(v >> 32));
}

void ByteWriter::f32(float v) {
    u32(std::bit_cast<uint32_t>(v));
}

void ByteWriter::text(std::string_view s) {
    const size_t n = std::min<size_t>(s.size(), UINT16_MAX);
    u16(static_cast<uint16_t>(n));
    raw({reinterpret_cast<const uint8_t*>(s.data()), n});
}

// --- Reading ---------------------------------------------------------------------------------------

const uint8_t* ByteReader::take(size_t count) {
    if (failed()) return nullptr;
    if (data_.size() - at_ < count) {
        problem_ = "truncated";
        return nullptr;
    }
    const uint8_t* p = data_.data() + at_;
    at_ += count;
    return p;
}

void ByteReader::fail(const char* why) {
    if (!failed()) problem_ = why;
}

uint8_t ByteReader::u8() {
    const uint8_t* p = take(1);
    return p ? p[0] : 0;
}

uint16_t ByteReader::u16() {
    const uint8_t* p = take(2);
    return p ? static_cast<uint16_t>(p[0] | p[1] << 8) : 0;
}

uint32_t ByteReader::u32() {
    const uint8_t* p = take(4);
    if (!p) return 0;
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint64_t ByteReader::u64() {
    const uint64_t lo = u32();
    return lo | uint64_t{u32()} << 32;
}

float ByteReader::f32() {
    const float v = std::bit_cast<float>(u32());
    if (!std::isfinite(v)) {
        fail("a number is not finite");
        return 0.0f;
    }
    return v;
}

bool ByteReader::boolean() {
    const uint8_t v = u8();
    if (v > 1) fail("a flag is neither 0 nor 1");
    return v == 1;
}

std::string ByteReader::text(size_t max_bytes) {
    const uint16_t n = u16();
    if (n > max_bytes) {
        fail("a text is longer than allowed");
        return {};
    }
    const uint8_t* p = take(n);
    if (!p) return {};
    std::string s(reinterpret_cast<const char*>(p), n);
    if (!is_valid_utf8(s)) {
        fail("a text is not UTF-8");
        return {};
    }
    return s;
}

std::span<const uint8_t> ByteReader::raw(size_t count) {
    const uint8_t* p = take(count);
    return p ? std::span<const uint8_t>(p, count) : std::span<const uint8_t>();
}

// --- Names -------------------------------------------------------------------------------------------

bool is_valid_player_name(std::string_view name) {
    if (name.empty() || name.size() > MAX_NAME_BYTES || !is_valid_utf8(name)) return false;
    if (name.front() == ' ' || name.back() == ' ') return false;
    size_t chars = 0;
    for (size_t i = 0; i < name.size();) {
        const auto lead = static_cast<uint8_t>(name[i]);
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        uint32_t code = lead;
        if (length == 2) code = (lead & 0x1Fu) << 6 | (static_cast<uint8_t>(name[i + 1]) & 0x3Fu);
        // C0 controls, DEL and the C1 controls (U+0080 .. U+009F) print nothing.
        if (code < 0x20 || code == 0x7F || (length == 2 && code < 0xA0)) return false;
        i += length;
        ++chars;
    }
    return chars <= MAX_NAME_CHARS;
}

}  // namespace vellmora
