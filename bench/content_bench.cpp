// Loading the block content: the whole Atlas (definitions, models with their
// parents, textures) for content sets of different sizes, and refusing a texture
// whose header claims a huge picture.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "atlas/atlas.h"
#include "atlas/atlas_local.h"
#include "bench/content_set.h"

namespace vellmora {
namespace {

// Target: 5,000 types in at most 0.5 s.
void BM_AtlasLoad(benchmark::State& state) {
    const bench::ContentSet content(static_cast<size_t>(state.range(0)));
    uint32_t types = 0;
    for (auto _ : state) {
        Atlas atlas;
        std::ostringstream messages;
        if (!atlas.load(content.root(), messages).ok()) return state.SkipWithError("content failed to load");
        types = atlas.block_count();
        benchmark::DoNotOptimize(atlas.texture_data.data());
    }
    state.counters["types"] = types;
}
BENCHMARK(BM_AtlasLoad)->ArgName("types")->Arg(30)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(3);

// A texture file whose PNG header claims 100000 x 100000 over a few bytes of
// pixel data: read and refused from its header, without asking for the 40 GB its
// pixels would need.
void BM_TextureRefusedFromHeader(benchmark::State& state) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("vellmora-bench-huge-" + std::to_string(::getpid()));
    fs::create_directories(root / "resources/assets/vellmora/textures");
    {
        // Signature, IHDR (100000 = 0x000186A0 each way, 8-bit RGBA) with a dummy
        // CRC, then an empty IEND: the header check reads no further than the size.
        const unsigned char png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0,    13,
                                     'I',  'H', 'D', 'R', 0,    1,    0x86, 0xA0, 0, 1, 0x86, 0xA0,
                                     8,    6,   0,   0,   0,    0,    0,    0,    0, 0, 0,    0,
                                     0,    'I', 'E', 'N', 'D',  0,    0,    0,    0};
        std::ofstream(root / "resources/assets/vellmora/textures/huge.png", std::ios::binary)
            .write(reinterpret_cast<const char*>(png), sizeof png);
    }
    for (auto _ : state) {
        Atlas atlas;
        const auto layer = texture_layer_for(atlas, "huge", root);
        if (layer.ok() || layer.error().message.find("100000x100000") == std::string::npos)
            return state.SkipWithError("the texture was not refused for its size");
        benchmark::DoNotOptimize(atlas.texture_count);
    }
    fs::remove_all(root);
}
BENCHMARK(BM_TextureRefusedFromHeader)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vellmora
