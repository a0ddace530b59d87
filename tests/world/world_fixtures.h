// Helpers shared by the world and play tests and the benchmarks: the terrain
// blocks' Atlas, a seed source that hands out chosen draws, the top block of a
// column, and chunk lists put in order and printed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "atlas/atlas.h"
#include "generator/noise.h"
#include "voxel/voxel.h"

namespace vellmora::world_test {

// Hands out the given uniform draws (as raw values), then repeats the last.
class ScriptedSource : public SeedSource {
public:
    explicit ScriptedSource(std::vector<uint64_t> values) : values_(std::move(values)) {}
    uint64_t next_u64() override {
        const uint64_t v = values_[std::min(calls, values_.size() - 1)];
        ++calls;
        return v;
    }
    size_t calls = 0;

private:
    std::vector<uint64_t> values_;
};

// air, barrier, then the seven terrain blocks; only leaves (and air, barrier) let light through.
inline Atlas terrain_atlas(const std::string& skip = "") {
    Atlas atlas;
    auto add = [&](const char* name, bool transparent) {
        if (name == skip) return;
        atlas.block_defs.push_back(BlockDef{.name = {"vellmora", name},
                                            .elements = {},
                                            .id = static_cast<uint32_t>(atlas.block_defs.size()),
                                            .solid = true,
                                            .transparent = transparent,
                                            .connect = true,
                                            .unbreakable = false});
    };
    add("air", true);
    add("barrier", true);
    for (const char* name : {"stone", "dirt", "sand", "log"}) add(name, false);
    add("leaves", true);
    add("grass", false);
    add("bedrock", false);
    return atlas;
}

// Highest non-air block of a column, -1 if none.
inline int32_t top_block(const VoxelWorld& w, int32_t x, int32_t z) {
    int32_t y = w.height() * CHUNK_SIZE - 1;
    while (y >= 0 && w.get_block(x, y, z) == AIR) --y;
    return y;
}

// Chunk sets list their members in no promised order, so tests compare them sorted.
inline std::vector<ChunkPos> sorted(std::vector<ChunkPos> v) {
    std::sort(v.begin(), v.end(), [](const ChunkPos& a, const ChunkPos& b) {
        return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z);
    });
    return v;
}

inline std::string str(const ChunkPos& p) {
    return "chunk(" + std::to_string(p.x) + "," + std::to_string(p.y) + "," + std::to_string(p.z) + ")";
}
inline std::string str(const std::vector<ChunkPos>& v) {
    std::string s;
    for (const ChunkPos& p : v) s += str(p);
    return s;
}

}  // namespace vellmora::world_test

namespace vellmora {

// Lets a failed comparison of chunk lists print the chunks instead of their bytes.
inline void PrintTo(const ChunkPos& p, std::ostream* out) {
    *out << world_test::str(p);
}

}  // namespace vellmora
