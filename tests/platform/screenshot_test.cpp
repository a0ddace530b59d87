// Screenshots: the copy layout and byte order, the file names, the PNG writer
// with its errors, and the whole capture from a GPU texture to a file whose
// pixels are the texture's.
#include "screenshot/screenshot.h"

#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include "gpu_test_util.h"

namespace vellmora {
namespace {

namespace fs = std::filesystem;

// A fresh folder for one test, removed afterwards.
class TempFolder {
public:
    // The constructor only clears what an earlier run may have left and does not create the
    // folder, so code under test must make it. The process id keeps test programs running at once
    // apart, but two live objects with the same name in one process would share a path.
    explicit TempFolder(const std::string& name)
        : path_(fs::temp_directory_path() / (name + "_" + std::to_string(::getpid()))) {
        fs::remove_all(path_);
    }
    ~TempFolder() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// std::tm counts years from 1900 and months from 0, so 2024 and 5 become 124 and 4. The fields not
// set here, such as the weekday, stay zero.
std::tm local_time(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

// Rows are tight, so `rgb` has width * height * 3 bytes. After a failed decode both sizes are 0
// and `rgb` is empty, so check the size before indexing.
struct Decoded {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

Decoded decode_png(const fs::path& path) {
    Decoded image;
    int channels = 0;
    // The last argument makes stb return three channels whatever the file stores; `channels` gets
    // the file's own count and is not used.
    stbi_uc* pixels = stbi_load(path.string().c_str(), &image.width, &image.height, &channels, 3);
    // An ASSERT cannot be used in a function that returns a value, so this records the failure and
    // the next line hands back the empty image.
    EXPECT_NE(pixels, nullptr) << path << ": " << stbi_failure_reason();
    if (pixels == nullptr) return image;
    image.rgb.assign(pixels, pixels + static_cast<size_t>(image.width) * image.height * 3);
    stbi_image_free(pixels);
    return image;
}

std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> files;
    // A folder that was never made counts as empty. The tests that expect no file rely on this,
    // since directory_iterator would throw on a missing path.
    if (!fs::exists(folder)) return files;
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
    // directory_iterator gives entries in no set order; sorting makes the result repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

// --- Pure parts -------------------------------------------------------------------------

TEST(PaddedRowBytes, FourBytesPerTexelRoundedUpTo256) {
    // 64 texels are exactly 256 bytes and must not grow, while 65 are 260 and go up to 512. 853
    // texels make 3412 bytes, which round up to 14 * 256 = 3584.
    const uint32_t cases[][2] = {{1, 256}, {64, 256}, {65, 512}, {853, 3584}, {1280, 5120}, {1920, 7680}};
    for (const auto& c : cases) EXPECT_EQ(padded_row_bytes(c[0]), c[1]) << c[0];
}

TEST(TexelOrder, EightBitRgbaAndBgraOnly) {
    using F = wgpu::TextureFormat;
    EXPECT_EQ(texel_order(F::RGBA8Unorm), TexelOrder::Rgba);
    EXPECT_EQ(texel_order(F::RGBA8UnormSrgb), TexelOrder::Rgba);
    EXPECT_EQ(texel_order(F::BGRA8Unorm), TexelOrder::Bgra);
    EXPECT_EQ(texel_order(F::BGRA8UnormSrgb), TexelOrder::Bgra);
    // Neither format keeps one byte per channel. RGB10A2Unorm also takes four bytes per texel, so
    // texel size alone cannot decide the order.
    EXPECT_EQ(texel_order(F::RGBA16Float), std::nullopt);
    EXPECT_EQ(texel_order(F::RGB10A2Unorm), std::nullopt);
}

TEST(ToRgb, DropsPaddingAndAlphaAndSwapsBgra) {
    // Two rows of two texels, rows 12 bytes apart: 4 bytes of padding (0xEE) each.
    const std::vector<uint8_t> rows = {
        1, 2, 3, 90, 4,  5,  6,  91, 0xEE, 0xEE, 0xEE, 0xEE,  //
        7, 8, 9, 92, 10, 11, 12, 93, 0xEE, 0xEE, 0xEE, 0xEE,
    };
    // Each alpha and padding byte has a value found nowhere among the colours, so one that leaks
    // into the result shows up.
    EXPECT_EQ(to_rgb(rows.data(), 2, 2, 12, TexelOrder::Rgba),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(to_rgb(rows.data(), 2, 2, 12, TexelOrder::Bgra),
              (std::vector<uint8_t>{3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10}));
}

TEST(ScreenshotFileName, DateAndTimeThenACountWithinOneSecond) {
    // The one-digit month, day and second check that fields are padded to two digits.
    const std::tm t = local_time(2024, 5, 1, 13, 45, 7);
    EXPECT_EQ(screenshot_file_name(t, 1), "2024-05-01_13-45-07.png");
    EXPECT_EQ(screenshot_file_name(t, 2), "2024-05-01_13-45-07_2.png");
    EXPECT_EQ(screenshot_file_name(local_time(1999, 12, 31, 0, 0, 59), 1), "1999-12-31_00-00-59.png");
}

// --- Writing --------------------------------------------------------------------------------

TEST(WriteScreenshot, CreatesTheFolderAndNeverOverwrites) {
    TempFolder temp("screenshot_write");
    const fs::path folder = temp.path() / "screenshots";
    ScreenshotImage image{3, 2, {}, local_time(2024, 5, 1, 13, 45, 7)};
    // 3 x 2 pixels of 3 bytes make 18. The largest value is 17 * 13 = 221, so nothing wraps and
    // all bytes differ.
    for (int i = 0; i < 18; ++i) image.rgb.push_back(static_cast<uint8_t>(i * 13));

    // Neither `folder` nor its parent exists yet, so this call has to create both.
    Result<fs::path> first = write_screenshot(folder, image);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(*first, folder / "2024-05-01_13-45-07.png");
    // Only this byte tells the two images apart: the first file must still decode to 0 here, the
    // second to 255. The time is unchanged, which forces the name clash.
    image.rgb[0] = 255;
    Result<fs::path> second = write_screenshot(folder, image);
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(*second, folder / "2024-05-01_13-45-07_2.png");

    const Decoded a = decode_png(*first), b = decode_png(*second);
    EXPECT_EQ(a.width, 3);
    EXPECT_EQ(a.height, 2);
    EXPECT_EQ(a.rgb[0], 0);  // the first file kept its own pixels
    EXPECT_EQ(b.rgb[0], 255);
    // The comparison skips byte 0, which was changed after the first write. PNG is lossless, so
    // the rest must match exactly.
    EXPECT_TRUE(std::equal(a.rgb.begin() + 1, a.rgb.end(), image.rgb.begin() + 1));
}

TEST(WriteScreenshot, AFolderThatCannotBeMadeIsAnError) {
    TempFolder temp("screenshot_blocked");
    // The parent has to exist first, because ofstream does not create folders.
    fs::create_directories(temp.path());
    // The temporary stream closes at the end of this statement, so the blocking file is in place
    // before the write is tried.
    std::ofstream(temp.path() / "screenshots") << "a file where the folder should be";
    const ScreenshotImage image{1, 1, {1, 2, 3}, local_time(2024, 5, 1, 13, 45, 7)};
    Result<fs::path> written = write_screenshot(temp.path() / "screenshots", image);
    ASSERT_FALSE(written);
    // The temp folder's own name has "screenshot_" but not "screenshots", so it cannot satisfy
    // this search by itself.
    EXPECT_NE(written.error().message.find("screenshots"), std::string::npos) << written.error().message;
}

// --- Capture from the GPU -----------------------------------------------------------------

class ScreenshotCaptureTest : public test::GpuTest {
protected:
    // A width x height texture of `format` holding `texels` (tight rows).
    wgpu::Texture texture_with(uint32_t width, uint32_t height, wgpu::TextureFormat format,
                               wgpu::TextureUsage usage, const std::vector<uint8_t>& texels,
                               uint32_t bytes_per_texel = 4) {
        wgpu::TextureDescriptor desc{};
        desc.label = "Screenshot source";
        desc.size = {width, height, 1};
        desc.format = format;
        // CopyDst is added for the WriteTexture below. Whether the texture can be copied from is
        // left to the caller's `usage`, which the refusal test depends on.
        desc.usage = usage | wgpu::TextureUsage::CopyDst;
        wgpu::Texture texture = device().CreateTexture(&desc);
        wgpu::TexelCopyTextureInfo destination{};
        destination.texture = texture;
        wgpu::TexelCopyBufferLayout layout{};
        // WriteTexture accepts tight rows; the 256-byte row alignment applies only to copies
        // between buffers and textures. `texels` must hold width * height * bytes_per_texel bytes.
        layout.bytesPerRow = width * bytes_per_texel;
        layout.rowsPerImage = height;
        const wgpu::Extent3D extent{width, height, 1};
        queue().WriteTexture(&destination, texels.data(), texels.size(), &layout, &extent);
        return texture;
    }

    // What F2 does to one frame: request, record into the frame's encoder,
    // submit, start the map; then waits for the file.
    void capture(ScreenshotCapture& shots, const wgpu::Texture& frame) {
        // The order matters: record adds its copy to the encoder, so it must precede Finish, and
        // the map may start only after Submit, because a queue cannot use a buffer that is mapped
        // or waiting to be.
        shots.request();
        wgpu::CommandEncoder encoder = device().CreateCommandEncoder();
        shots.record(device(), encoder, frame);
        // The request is used up by record even if the frame is refused, as the refusal test also
        // comes through here.
        EXPECT_FALSE(shots.requested());
        wgpu::CommandBuffer commands = encoder.Finish();
        queue().Submit(1, &commands);
        shots.submitted();
        shots.wait_written();
    }

    // Multiplying by 37 sets red and blue of a texel 74 or 75 apart (mod 256), so a channel swap
    // shows in every texel. Without the i / 7 term the bytes would repeat every 256, and a row
    // read 256 bytes off would go unnoticed.
    static std::vector<uint8_t> pattern(uint32_t width, uint32_t height) {
        std::vector<uint8_t> texels(static_cast<size_t>(width) * height * 4);
        for (size_t i = 0; i < texels.size(); ++i) texels[i] = static_cast<uint8_t>((i * 37 + i / 7) & 0xFF);
        return texels;
    }
};

TEST_F(ScreenshotCaptureTest, TheFileHoldsTheTexturesPixelsInRgbOrder) {
    // 83 texels = 332 bytes per row: the copy pads every row to 512.
    constexpr uint32_t W = 83, H = 37;
    // The same bytes go into every format, so byte 0 of a texel is red for the RGBA cases and blue
    // for the BGRA one.
    const std::vector<uint8_t> texels = pattern(W, H);
    struct Case {
        wgpu::TextureFormat format;
        size_t red;  // index of red within a texel as written
    };
    const Case cases[] = {{wgpu::TextureFormat::RGBA8UnormSrgb, 0},
                          {wgpu::TextureFormat::RGBA8Unorm, 0},
                          {wgpu::TextureFormat::BGRA8Unorm, 2}};
    for (const Case& c : cases) {
        // A new folder for each format keeps the count of one file valid, as the captures may fall
        // within the same second.
        TempFolder temp("screenshot_capture");
        const wgpu::Texture frame = texture_with(W, H, c.format, wgpu::TextureUsage::CopySrc, texels);
        {
            ScreenshotCapture shots(gpu().instance, temp.path() / "screenshots");
            capture(shots, frame);
        }
        const std::vector<fs::path> files = files_in(temp.path() / "screenshots");
        ASSERT_EQ(files.size(), 1u) << static_cast<int>(c.format);
        const Decoded image = decode_png(files[0]);
        ASSERT_EQ(image.width, static_cast<int>(W));
        ASSERT_EQ(image.height, static_cast<int>(H));
        // Mismatches are counted so that a wrong layout gives one failure instead of up to 83 * 37
        // = 3071.
        size_t wrong = 0;
        for (size_t p = 0; p < static_cast<size_t>(W) * H; ++p) {
            const uint8_t* t = &texels[p * 4];
            const uint8_t* o = &image.rgb[p * 3];
            // Blue sits at 2 - red: index 2 when red is 0, and 0 when red is 2. Green is at 1 in
            // both orders, and alpha is not in the decoded image.
            if (o[0] != t[c.red] || o[1] != t[1] || o[2] != t[2 - c.red]) ++wrong;
        }
        EXPECT_EQ(wrong, 0u) << "pixels differing from the texture, format " << static_cast<int>(c.format);
    }
}

TEST_F(ScreenshotCaptureTest, OnlyTheRequestedFrameIsCapturedAndEachRequestOnce) {
    TempFolder temp("screenshot_once");
    const wgpu::Texture frame =
        texture_with(8, 8, wgpu::TextureFormat::RGBA8UnormSrgb, wgpu::TextureUsage::CopySrc, pattern(8, 8));
    ScreenshotCapture shots(gpu().instance, temp.path());
    // These frames make the same calls as capture except request, so record and submitted must be
    // harmless when nothing was asked for.
    for (int frames = 0; frames < 3; ++frames) {  // no request: nothing recorded
        wgpu::CommandEncoder encoder = device().CreateCommandEncoder();
        shots.record(device(), encoder, frame);
        wgpu::CommandBuffer commands = encoder.Finish();
        queue().Submit(1, &commands);
        shots.submitted();
    }
    // With nothing pending this has to return rather than wait for a file that will not come.
    shots.wait_written();
    EXPECT_TRUE(files_in(temp.path()).empty());
    capture(shots, frame);
    capture(shots, frame);  // the same second: a second name
    // Two files are expected whether or not the clock ticks between the captures: the names differ
    // by time or by count.
    EXPECT_EQ(files_in(temp.path()).size(), 2u);
}

TEST_F(ScreenshotCaptureTest, AFrameThatCannotBeCopiedWritesNothingAndTheNextOneWorks) {
    TempFolder temp("screenshot_refused");
    // One object serves all three captures, so a refusal that left a request or a pending map
    // behind would upset the good frame.
    ScreenshotCapture shots(gpu().instance, temp.path());
    // The format is fine here, but the texture lacks CopySrc, so recording a copy from it would be
    // a validation error.
    const wgpu::Texture no_copy = texture_with(8, 8, wgpu::TextureFormat::RGBA8UnormSrgb,
                                               wgpu::TextureUsage::TextureBinding, pattern(8, 8));
    capture(shots, no_copy);
    // This one may be copied, but texel_order has no answer for its format. A texel is 8 bytes,
    // hence 8 * 8 * 8 bytes of data.
    const wgpu::Texture half_float =
        texture_with(8, 8, wgpu::TextureFormat::RGBA16Float, wgpu::TextureUsage::CopySrc,
                     std::vector<uint8_t>(8 * 8 * 8), 8);
    capture(shots, half_float);
    EXPECT_TRUE(files_in(temp.path()).empty());

    const wgpu::Texture good =
        texture_with(8, 8, wgpu::TextureFormat::RGBA8UnormSrgb, wgpu::TextureUsage::CopySrc, pattern(8, 8));
    capture(shots, good);
    EXPECT_EQ(files_in(temp.path()).size(), 1u);
}

}  // namespace
}  // namespace vellmora
