// The stored changes a joining player receives, as one zstd frame. Sorted by
// cell, each change is the step from the previous cell's index and the block,
// so runs of nearby edits shrink to a few bytes each before zstd even starts.
#include <zstd.h>

#include <algorithm>
#include <memory>

#include "protocol/protocol.h"

namespace vellmora {

namespace {

// zstd's level 3 is its default: fast on both ends, and the frames stay small.
constexpr int COMPRESSION_LEVEL = 3;

uint64_t cell_index(const Cell& c, const Cell& extent) {
    return (uint64_t(uint32_t(c.z)) * uint32_t(extent.y) + uint32_t(c.y)) * uint32_t(extent.x) +
           uint32_t(c.x);
}

// A LEB128 varint: 7 bits a byte, low first.
void put_varint(ByteWriter& w, uint64_t v) {
    while (v >= 0x80) {
        w.u8(static_cast<uint8_t>(v | 0x80));
        v >>= 7;
    }
    w.u8(static_cast<uint8_t>(v));
}

uint64_t get_varint(ByteReader& r) {
    uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        const uint8_t byte = r.u8();
        v |= uint64_t{byte & 0x7Fu} << shift;
        if (!(byte & 0x80)) return v;
    }
    r.fail("a number is too long");
    return 0;
}

// The frame's raw form carries the extent it was sorted in, so it decodes alone.
constexpr Cell NO_EXTENT{};

}  // namespace

std::vector<uint8_t> compress_changes(std::vector<CellBlock> changes) {
    Cell extent = NO_EXTENT;
    for (const CellBlock& c : changes) {
        extent.x = std::max(extent.x, c.cell.x + 1);
        extent.y = std::max(extent.y, c.cell.y + 1);
        extent.z = std::max(extent.z, c.cell.z + 1);
    }
    std::sort(changes.begin(), changes.end(), [&](const CellBlock& a, const CellBlock& b) {
        return cell_index(a.cell, extent) < cell_index(b.cell, extent);
    });
    ByteWriter w;
    w.i32(extent.x);
    w.i32(extent.y);
    w.i32(extent.z);
    uint64_t previous = 0;
    for (const CellBlock& c : changes) {
        const uint64_t index = cell_index(c.cell, extent);
        put_varint(w, index - previous);
        put_varint(w, c.block);
        previous = index;
    }
    const std::vector<uint8_t>& raw = w.bytes();
    std::vector<uint8_t> out(ZSTD_compressBound(raw.size()));
    // With a checksum, a frame damaged on its way fails to decompress.
    std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, COMPRESSION_LEVEL);
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 1);
    const size_t n = ZSTD_compress2(context.get(), out.data(), out.size(), raw.data(), raw.size());
    out.resize(ZSTD_isError(n) ? 0 : n);
    return out;
}

Result<std::vector<CellBlock>> decompress_changes(std::span<const uint8_t> bytes, uint32_t count,
                                                   Cell extent_blocks, size_t block_types) {
    if (count > MAX_CHANGES) return make_error("too many changes");
    // The largest raw form `count` changes can have: the extent, then two varints each.
    const size_t limit = 12 + size_t{count} * (10 + 3);
    const unsigned long long size = ZSTD_getFrameContentSize(bytes.data(), bytes.size());
    if (size == ZSTD_CONTENTSIZE_ERROR) return make_error("the changes are not a zstd frame");
    if (size == ZSTD_CONTENTSIZE_UNKNOWN || size > limit)
        return make_error("the changes are larger than their count allows");
    // A frame's every block takes at least a 3-byte header and yields at most
    // 128 KiB: a frame that declares more than its bytes can hold is refused
    // before its declared size is reserved.
    if (size > bytes.size() / 3 * (128 * 1024))
        return make_error("the changes declare more than their bytes can hold");
    std::vector<uint8_t> raw(static_cast<size_t>(size));
    const size_t n = ZSTD_decompress(raw.data(), raw.size(), bytes.data(), bytes.size());
    if (ZSTD_isError(n) || n != raw.size()) return make_error("the changes do not decompress");

    ByteReader r(raw);
    Cell extent;
    extent.x = r.i32();
    extent.y = r.i32();
    extent.z = r.i32();
    if (count > 0 && (extent.x < 1 || extent.y < 1 || extent.z < 1 || extent.x > extent_blocks.x ||
                      extent.y > extent_blocks.y || extent.z > extent_blocks.z))
        return make_error("the changes' extent lies outside the world");
    // Each change takes at least two raw bytes: a count the bytes cannot hold reserves nothing.
    std::vector<CellBlock> changes;
    changes.reserve(std::min<size_t>(count, raw.size() / 2));
    const uint64_t cells = count > 0 ? uint64_t(extent.x) * uint64_t(extent.y) * uint64_t(extent.z) : 0;
    uint64_t index = 0;
    for (uint32_t i = 0; i < count && !r.failed(); ++i) {
        const uint64_t step = get_varint(r);
        const uint64_t block = get_varint(r);
        // Sorted and distinct: every step after the first is at least one.
        if ((i > 0 && step == 0) || step >= cells || index + step >= cells)
            return make_error("a change lies outside the world");
        if (block >= block_types) return make_error("a change names an unknown block");
        index += step;
        const auto x = static_cast<int32_t>(index % uint64_t(extent.x));
        const auto y = static_cast<int32_t>(index / uint64_t(extent.x) % uint64_t(extent.y));
        const auto z = static_cast<int32_t>(index / uint64_t(extent.x) / uint64_t(extent.y));
        changes.push_back({{x, y, z}, static_cast<uint16_t>(block)});
    }
    if (r.failed()) return make_error(std::string("the changes are ") + r.problem());
    if (r.remaining() > 0) return make_error("the changes hold more than their count");
    return changes;
}

}  // namespace vellmora
