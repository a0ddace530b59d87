// worldgen: generates one world from a fixed seed and dumps it, so terrain changes
// can be compared byte for byte.
//
//   worldgen --seed S --chunks W H D --out FILE
//
// Run from the folder holding "resources". FILE gets every block id as a
// little-endian u16 (x outermost, then y, z innermost), then every light byte in
// the same order. Stdout lists "id name" per block type, then "blocks N" (non-air).
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "atlas/atlas.h"
#include "common/fatal.h"
#include "generator/generator.h"
#include "voxel/voxel.h"

namespace vellmora {
namespace {

constexpr int EXIT_USAGE = 2;
// Keeps a typo from asking for gigabytes: 16384 chunks are 200 MB of blocks and light.
constexpr int64_t MAX_CHUNKS = 16384;

struct Options {
    uint64_t seed = 0;
    int32_t width = 0, height = 0, depth = 0;
    std::string out;
};

template <class T>
std::optional<T> parse_number(std::string_view text) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    bool seed = false, chunks = false, out = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--seed" && !seed && i + 1 < argc) {
            const auto value = parse_number<uint64_t>(argv[++i]);
            if (!value) return std::nullopt;
            options.seed = *value;
            seed = true;
        } else if (arg == "--chunks" && !chunks && i + 3 < argc) {
            int32_t* sizes[] = {&options.width, &options.height, &options.depth};
            for (int32_t* size : sizes) {
                const auto value = parse_number<int32_t>(argv[++i]);
                if (!value || *value < 1) return std::nullopt;
                *size = *value;
            }
            chunks = true;
        } else if (arg == "--out" && !out && i + 1 < argc && argv[i + 1][0] != '\0') {
            options.out = argv[++i];
            out = true;
        } else {
            return std::nullopt;
        }
    }
    if (!seed || !chunks || !out) return std::nullopt;
    if (int64_t{options.width} * options.height * options.depth > MAX_CHUNKS) return std::nullopt;
    return options;
}

// Block ids then light, both x outermost and z innermost.
std::vector<char> dump(const VoxelWorld& world) {
    const int32_t sx = world.width() * CHUNK_SIZE, sy = world.height() * CHUNK_SIZE,
                  sz = world.depth() * CHUNK_SIZE;
    const size_t cells = static_cast<size_t>(sx) * sy * sz;
    std::vector<char> bytes(cells * 3);
    size_t i = 0;
    for (int32_t x = 0; x < sx; ++x)
        for (int32_t y = 0; y < sy; ++y)
            for (int32_t z = 0; z < sz; ++z, ++i) {
                const BlockId id = world.get_block(x, y, z);
                bytes[2 * i] = static_cast<char>(id & 0xFF);
                bytes[2 * i + 1] = static_cast<char>(id >> 8);
                bytes[2 * cells + i] = static_cast<char>(world.get_light(x, y, z));
            }
    return bytes;
}

int run(int argc, char** argv) {
    const std::optional<Options> options = parse_options(argc, argv);
    if (!options) {
        std::cerr << "usage: worldgen --seed S --chunks W H D --out FILE  (W*H*D <= " << MAX_CHUNKS << ")\n";
        return EXIT_USAGE;
    }

    Atlas atlas;
    if (const Status loaded = atlas.load({}, std::cout); !loaded) fatal(loaded.error().message);

    // A world is 12 KB per chunk; keep it off the stack.
    auto world = std::make_unique<VoxelWorld>(options->width, options->height, options->depth);
    SplitMix64 seeds(options->seed);
    if (const Status generated = generate_terrain(*world, atlas, seeds); !generated)
        fatal(generated.error().message);

    const std::vector<char> bytes = dump(*world);
    std::ofstream file(options->out, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) {
        std::cerr << "worldgen: cannot write " << options->out << "\n";
        return 1;
    }

    for (const BlockDef& def : atlas.block_defs) std::cout << def.id << ' ' << def.name.path << '\n';
    size_t blocks = 0;
    for (size_t i = 0; i < bytes.size() / 3; ++i) blocks += bytes[2 * i] != 0 || bytes[2 * i + 1] != 0;
    std::cout << "blocks " << blocks << '\n';
    return 0;
}

}  // namespace
}  // namespace vellmora

int main(int argc, char** argv) {
    return vellmora::run(argc, argv);
}
