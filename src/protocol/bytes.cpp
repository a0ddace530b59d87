// The byte codec, the player-name rule and text made safe for people.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "protocol/protocol.h"
#include "resources/resources.h"

namespace vellmora {

// --- Writing ---------------------------------------------------------------------------------------

void ByteWriter::u16(uint16_t v) {
    // Each cast keeps only the low 8 bits, so 0x1234 goes out as 34 12.
    u8(static_cast<uint8_t>(v));
    u8(static_cast<uint8_t>(v >> 8));
}

void ByteWriter::u32(uint32_t v) {
    // The wider writers build on u16, so the byte order is settled there alone: 0x11223344 becomes
    // 44 33 22 11.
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
    // The count must fit a u16, so the text is cut at 65535 bytes. The count and the bytes both
    // use n, which keeps the reader aligned on the next field.
    const size_t n = std::min<size_t>(s.size(), UINT16_MAX);
    u16(static_cast<uint16_t>(n));
    raw({reinterpret_cast<const uint8_t*>(s.data()), n});
}

// --- Reading ---------------------------------------------------------------------------------------

const uint8_t* ByteReader::take(size_t count) {
    if (failed()) return nullptr;
    // Subtracting avoids the wrap that at_ + count could have with a huge count. at_ never passes
    // the end, so the difference cannot go below zero.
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
    // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more would not
    // fit after << 24.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint64_t ByteReader::u64() {
    // The low half needs its own statement, because the operands of | have no fixed order of
    // evaluation. If only the high half is missing, the low half is still returned, so the value
    // counts only while failed() is false.
    const uint64_t lo = u32();
    return lo | uint64_t{u32()} << 32;
}

float ByteReader::f32() {
    const float v = std::bit_cast<float>(u32());
    // A failed u32() gives 0, which is a finite float, so a truncated read keeps its own cause.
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
    // Tested before take(), so an overlong text is reported as such even when its bytes are
    // missing too.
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
    // The span points into the reader's input and is valid only as long as that buffer. An empty
    // one means either a count of 0 or a failure; failed() tells them apart.
    return p ? std::span<const uint8_t>(p, count) : std::span<const uint8_t>();
}

// --- Names ---------------------------------------------------------------------------------------------

namespace {

// Spelled-out ranges do not depend on the locale, and a negative char simply matches none of them,
// whereas std::isalnum is undefined for it.
bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

char fold(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool is_valid_player_name(std::string_view name) {
    // The empty test is needed because all_of is true for an empty range.
    return !name.empty() && name.size() <= MAX_NAME_CHARS &&
           std::all_of(name.begin(), name.end(), is_name_char);
}

std::string player_name_key(std::string_view name) {
    std::string key(name);
    // Uses the same fold as same_player_name, so two names match exactly when their keys are
    // equal: "Ann_7" and "aNN_7" both give "ann_7".
    for (char& c : key) c = fold(c);
    return key;
}

bool same_player_name(std::string_view a, std::string_view b) {
    // Equal sizes come first: std::equal takes no end for b and would otherwise read past it.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return fold(x) == fold(y); });
}

// --- Text for people ---------------------------------------------------------------------------------

bool is_hidden_code_point(uint32_t code) {
    // C0, DEL and C1: line breaks, terminal escapes.
    if (code < 0x20 || (code >= 0x7F && code < 0xA0)) return true;
    // Invisible format characters: they hide text, join or reorder what follows.
    struct Range {
        uint32_t first, last;
    };
    static constexpr Range FORMAT[] = {
        {0x00AD, 0x00AD},    // soft hyphen
        {0x034F, 0x034F},    // combining grapheme joiner
        {0x061C, 0x061C},    // Arabic letter mark
        {0x115F, 0x1160},    // Hangul fillers
        {0x180E, 0x180E},    // Mongolian vowel separator
        {0x200B, 0x200F},    // zero-width space, joiners, left-to-right and right-to-left marks
        {0x2028, 0x202E},    // line and paragraph separators, embeddings and overrides
        {0x2060, 0x206F},    // word joiner, invisible operators, isolates, deprecated format characters
        {0x3164, 0x3164},    // Hangul filler
        {0xFE00, 0xFE0F},    // variation selectors
        {0xFEFF, 0xFEFF},    // byte-order mark
        {0xFFA0, 0xFFA0},    // halfwidth Hangul filler
        {0xFFF9, 0xFFFB},    // interlinear annotation
        {0x1D173, 0x1D17A},  // musical format characters
        {0xE0000, 0xE0FFF},  // tags and variation selectors supplement
    };
    return std::any_of(std::begin(FORMAT), std::end(FORMAT),
                       [&](const Range& r) { return code >= r.first && code <= r.last; });
}

size_t utf8_char_at(std::string_view text, size_t at, uint32_t& code) {
    // The caller must pass an `at` below text.size().
    const auto lead = static_cast<uint8_t>(text[at]);
    // 0x80 to 0xBF only continue a character, 0xC0 and 0xC1 could only start overlong forms, and
    // 0xF5 upwards would lie beyond U+10FFFF.
    const size_t length = lead < 0x80   ? 1
                          : lead < 0xC2 ? 0
                          : lead < 0xE0 ? 2
                          : lead < 0xF0 ? 3
                          : lead < 0xF5 ? 4
                                        : 0;
    if (length == 0 || at + length > text.size() || !is_valid_utf8(text.substr(at, length))) return 0;
    // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. E2 82 AC
    // gives 2, then 0x82, then 0x20AC.
    code = length == 1 ? lead : lead & (0x7Fu >> length);
    for (size_t k = 1; k < length; ++k) code = code << 6 | (static_cast<uint8_t>(text[at + k]) & 0x3Fu);
    return length;
}

std::string log_text(std::string_view text, size_t max_bytes) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string shown;
    // The limit counts bytes of the input; escapes can make the result longer.
    const size_t end = std::min(text.size(), max_bytes);
    for (size_t i = 0; i < end;) {
        uint32_t code = 0;
        const size_t length = utf8_char_at(text, i, code);
        if (length == 0) {  // not UTF-8: the byte itself
            // Only one byte is consumed, so the next one gets its own chance to start a character.
            const auto byte = static_cast<uint8_t>(text[i++]);
            shown += "\\x";
            shown += HEX[byte >> 4];
            shown += HEX[byte & 15];
            continue;
        }
        // utf8_char_at looks at the whole text, so a character straddling the limit is recognised
        // and dropped whole instead of appearing as broken bytes.
        if (i + length > end) break;  // a character cut by the limit
        // Doubling keeps a typed backslash and n distinct from a real line break.
        if (code == '\\') {
            shown += "\\\\";
        } else if (code == '\n') {
            shown += "\\n";
        } else if (code == '\r') {
            shown += "\\r";
        } else if (code == '\t') {
            shown += "\\t";
        } else if (is_hidden_code_point(code)) {
            char escape[16];
            std::snprintf(escape, sizeof escape, code < 0x100 ? "\\x%02X" : "\\u{%X}",
                          static_cast<unsigned>(code));
            shown += escape;
        } else {
            shown.append(text.substr(i, length));
        }
        i += length;
    }
    if (text.size() > max_bytes) shown += "...";
    return shown;
}

}  // namespace vellmora
