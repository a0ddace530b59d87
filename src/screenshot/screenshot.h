// Screenshots: the presented frame is copied on the GPU into a buffer that is
// mapped asynchronously, and a thread of the module's own writes it as a PNG
// named by date and time, so neither the GPU read-back nor the disk stalls the
// frame loop. One info line names each file; a failure is one error line and
// the game goes on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <webgpu/webgpu_cpp.h>

#include "common/result.h"

namespace vellmora {

// Below the working directory, created on first use.
inline constexpr const char* SCREENSHOT_FOLDER = "screenshots";

// --- Pure parts -------------------------------------------------------------------------

// A texture-to-buffer copy's rows: width x 4 bytes rounded up to 256 bytes.
uint32_t padded_row_bytes(uint32_t width);

// How the four bytes of a texel are ordered in a copy.
enum class TexelOrder { Rgba, Bgra };

// The byte order of an 8-bit, four-channel format (sRGB or not: the copy holds
// the encoded bytes, which is what a PNG stores); nullopt for any other format.
std::optional<TexelOrder> texel_order(wgpu::TextureFormat format);

// Tight RGB rows, top row first, from `height` rows of 4-byte texels that start
// `row_bytes` apart. Alpha is dropped: the window shows the frame opaque.
std::vector<uint8_t> to_rgb(const uint8_t* rows, uint32_t width, uint32_t height, uint32_t row_bytes,
                            TexelOrder order);

// "2024-05-01_13-45-07.png" for the first file of that second, then
// "2024-05-01_13-45-07_2.png", "_3" ... (`n` counts from 1).
std::string screenshot_file_name(const std::tm& local_time, int n);

// --- Writing --------------------------------------------------------------------------------

struct ScreenshotImage {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;  // tight rows, top first
    std::tm taken{};           // local time of the captured frame
};

// Creates `folder` if needed and writes the image as a PNG under the first free
// name for its time; returns the file's path.
Result<std::filesystem::path> write_screenshot(const std::filesystem::path& folder,
                                               const ScreenshotImage& image);

// Rows of 4-byte texels that the writer reads in place (a mapped GPU buffer):
// it sets `rows_read` once it no longer needs them, and only then may their
// owner release them.
struct ScreenshotRows {
    const uint8_t* rows = nullptr;
    uint32_t width = 0, height = 0, row_bytes = 0;
    TexelOrder order = TexelOrder::Rgba;
    std::tm taken{};
    std::atomic<bool>* rows_read = nullptr;
};

// Converts and writes images on a thread of its own, one at a time, in the
// order given. Each result is logged: info naming the file, or error.
class ScreenshotWriter {
public:
    explicit ScreenshotWriter(std::filesystem::path folder);
    // Writes what is still queued, then ends the thread.
    ~ScreenshotWriter();
    ScreenshotWriter(const ScreenshotWriter&) = delete;
    ScreenshotWriter& operator=(const ScreenshotWriter&) = delete;

    void write(ScreenshotRows rows);
    // Blocks until the queue is empty and nothing is being written.
    void wait_idle();

private:
    void run();

    std::filesystem::path folder_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<ScreenshotRows> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;  // last: starts once everything above exists
};

// --- Capture ------------------------------------------------------------------------------

// F2's side of the frame: a request, the copy recorded into the frame's encoder,
// the map started after the submit, and the mapped rows handed to the writer
// (which reads them in place) when the instance processes its events.
class ScreenshotCapture {
public:
    // `instance` pumps the map callbacks; images go to files in `folder`.
    ScreenshotCapture(wgpu::Instance instance, std::filesystem::path folder);
    // Waits for copies still being mapped, so no callback outlives it, then for
    // the writer.
    ~ScreenshotCapture();
    ScreenshotCapture(ScreenshotCapture&&) noexcept;
    ScreenshotCapture& operator=(ScreenshotCapture&&) noexcept;

    // The next recorded frame is captured.
    void request() { requested_ = true; }
    bool requested() const { return requested_; }

    // When requested: records a copy of `frame` (the texture the frame draws into,
    // after everything else) into `encoder`. A texture without CopySrc usage or of
    // a format other than 8-bit RGBA/BGRA gives one error line instead.
    void record(const wgpu::Device& device, const wgpu::CommandEncoder& encoder, const wgpu::Texture& frame);
    // After the encoder's submit, every frame: starts mapping what record()
    // copied, and releases the buffers the writer has read.
    void submitted();
    // Blocks until every started map has reached the writer and it is idle (tests).
    void wait_written();

private:
    struct InFlight;
    void drop_finished();

    wgpu::Instance instance_;
    std::unique_ptr<ScreenshotWriter> writer_;  // behind a pointer: the callbacks keep its address
    std::vector<std::unique_ptr<InFlight>> in_flight_;
    bool requested_ = false;
};

}  // namespace vellmora
