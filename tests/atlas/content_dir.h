// A throw-away content folder for one test, and tiny PNG files written by hand
// (stored deflate blocks, so no compressor is needed).
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace vellmora::testing {

namespace fs = std::filesystem;

inline constexpr const char* BLOCK_FOLDER = "resources/data/vellmora/block/";
inline constexpr const char* MODEL_FOLDER = "resources/assets/vellmora/models/";
inline constexpr const char* TEXTURE_FOLDER = "resources/assets/vellmora/textures/";

// --- PNG writing ------------------------------------------------------------------

inline uint32_t crc32(const uint8_t* data, size_t size, uint32_t crc = 0) {
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline void put_be32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

inline void put_chunk(std::vector<uint8_t>& png, const char (&type)[5], const std::vector<uint8_t>& data) {
    put_be32(png, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    put_be32(png, crc32(body.data(), body.size()));
}

// A zlib stream holding `raw` in stored (uncompressed) blocks.
inline std::vector<uint8_t> zlib_stored(const std::vector<uint8_t>& raw) {
    std::vector<uint8_t> z = {0x78, 0x01};
    size_t pos = 0;
    do {
        const size_t n = std::min<size_t>(raw.size() - pos, 65535);
        const bool last = pos + n == raw.size();
        z.push_back(last ? 1 : 0);
        z.push_back(static_cast<uint8_t>(n));
        z.push_back(static_cast<uint8_t>(n >> 8));
        z.push_back(static_cast<uint8_t>(~n));
        z.push_back(static_cast<uint8_t>(~n >> 8));
        z.insert(z.end(), raw.begin() + pos, raw.begin() + pos + n);
        pos += n;
    } while (pos < raw.size());
    uint32_t a = 1, b = 0;
    for (uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    put_be32(z, (b << 16) | a);
    return z;
}

struct PngSpec {
    uint32_t width = 16;
    uint32_t height = 16;
    uint8_t bit_depth = 8;
    uint8_t color_type = 6;          // 0 grey, 2 rgb, 3 palette, 4 grey+alpha, 6 rgba
    std::vector<uint8_t> pixel{};    // the bytes of one pixel, repeated over the image
    std::vector<uint8_t> pixels{};   // or, when not empty, every pixel's bytes row by row from the top
    std::vector<uint8_t> palette{};  // PLTE content (rgb triples), palette images only
    std::vector<uint8_t> alphas{};   // tRNS content, optional
};

// Bit depths below 8 are not needed: `pixel` must be a whole number of bytes.
inline std::vector<uint8_t> make_png(const PngSpec& spec) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    put_be32(header, spec.width);
    put_be32(header, spec.height);
    header.insert(header.end(), {spec.bit_depth, spec.color_type, 0, 0, 0});
    put_chunk(png, "IHDR", header);
    if (!spec.palette.empty()) put_chunk(png, "PLTE", spec.palette);
    if (!spec.alphas.empty()) put_chunk(png, "tRNS", spec.alphas);
    std::vector<uint8_t> raw;
    const size_t row_bytes = spec.pixels.size() / spec.height;
    for (uint32_t y = 0; y < spec.height; ++y) {
        raw.push_back(0);  // filter: none
        if (!spec.pixels.empty()) {
            raw.insert(raw.end(), spec.pixels.begin() + y * row_bytes,
                       spec.pixels.begin() + (y + 1) * row_bytes);
            continue;
        }
        for (uint32_t x = 0; x < spec.width; ++x) raw.insert(raw.end(), spec.pixel.begin(), spec.pixel.end());
    }
    put_chunk(png, "IDAT", zlib_stored(raw));
    put_chunk(png, "IEND", {});
    return png;
}

// A 16 x 16 RGBA image of one colour.
inline std::vector<uint8_t> solid_png(std::array<uint8_t, 4> rgba, uint32_t width = 16,
                                      uint32_t height = 16) {
    return make_png({.width = width, .height = height, .pixel = {rgba[0], rgba[1], rgba[2], rgba[3]}});
}

// A PNG whose header claims width x height over a few bytes of pixel data: the
// header is all a size check may read.
inline std::vector<uint8_t> png_claiming(uint32_t width, uint32_t height) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    put_be32(header, width);
    put_be32(header, height);
    header.insert(header.end(), {8, 6, 0, 0, 0});
    put_chunk(png, "IHDR", header);
    put_chunk(png, "IDAT", zlib_stored({0, 1, 2, 3, 4}));
    put_chunk(png, "IEND", {});
    return png;
}

// --- The folder ----------------------------------------------------------------------

class ContentDir {
public:
    ContentDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = "vellmora-test-" + std::to_string(::getpid());
        if (info != nullptr) name += std::string("-") + info->test_suite_name() + "-" + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        root_ = fs::temp_directory_path() / name;
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    ~ContentDir() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    ContentDir(const ContentDir&) = delete;
    ContentDir& operator=(const ContentDir&) = delete;

    const fs::path& root() const { return root_; }

    // Writes root/relative, creating the folders on the way.
    void write(const std::string& relative, std::string_view bytes) const {
        const fs::path path = root_ / relative;
        fs::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good()) << path;
    }
    void write(const std::string& relative, const std::vector<uint8_t>& bytes) const {
        write(relative, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }

    void definition(const std::string& file_name, std::string_view text) const {
        write(BLOCK_FOLDER + file_name, text);
    }
    // `path` as a model names it ("block/stone").
    void model(const std::string& path, std::string_view text) const {
        write(MODEL_FOLDER + path + ".json", text);
    }
    void texture(const std::string& name, const std::vector<uint8_t>& png) const {
        write(TEXTURE_FOLDER + name + ".png", png);
    }

    // A block with a definition and a model without elements: registered, draws nothing.
    void plain_block(const std::string& name, std::string_view definition_text = "{}") const {
        definition(name + ".json", definition_text);
        model("block/" + name, "{}");
    }

private:
    fs::path root_;
};

// One cube element whose six faces all use `texture` (a name or "#variable").
inline std::string cube_model(const std::string& texture, const std::string& extra = "") {
    std::string faces;
    for (const char* face : {"up", "down", "north", "east", "south", "west"}) {
        if (!faces.empty()) faces += ",";
        faces += std::string("\"") + face + "\":{\"texture\":\"" + texture + "\"}";
    }
    return "{" + extra + (extra.empty() ? "" : ",") +
           "\"elements\":[{\"from\":[0,0,0],\"to\":[16,16,16],\"faces\":{" + faces + "}}]}";
}

}  // namespace vellmora::testing
