/*
 * Carries a requested frame from the GPU to a PNG file across two threads. record() adds a texture
 * copy to the frame's encoder, submitted() starts mapping the buffer after the submit, and the map
 * callback queues the mapped rows for the writer's thread. That thread converts them, sets
 * `rows_read`, then compresses and saves the file. A later submitted() or wait_written() sees the
 * flag and releases the buffer. The mutex guards the writer's queue and its two flags, while
 * `rows_read` passes the buffer back without it.
 */
#include "screenshot/screenshot.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

#include <stb/stb_image_write.h>

#include "context/context.h"

namespace vellmora {

namespace {

// Both calls fill a caller's struct rather than the shared one behind std::localtime. Their
// arguments are in opposite order.
std::tm local_now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    return local;
}

}  // namespace

// --- Pure parts -------------------------------------------------------------------------

uint32_t padded_row_bytes(uint32_t width) {
    // WebGPU's copy alignment for bytesPerRow.
    constexpr uint32_t ALIGN = 256;
    // Integer division rounds down, so adding 255 first rounds up. A width of 100 gives 400 bytes,
    // (400 + 255) / 256 = 2, so 512. A width of 64 is exactly 256 and stays so.
    return (width * 4 + ALIGN - 1) / ALIGN * ALIGN;
}

std::optional<TexelOrder> texel_order(wgpu::TextureFormat format) {
    switch (format) {
        case wgpu::TextureFormat::RGBA8Unorm:
        case wgpu::TextureFormat::RGBA8UnormSrgb:
            return TexelOrder::Rgba;
        case wgpu::TextureFormat::BGRA8Unorm:
        case wgpu::TextureFormat::BGRA8UnormSrgb:
            return TexelOrder::Bgra;
        default:
            return std::nullopt;
    }
}

// `rows` must hold height * row_bytes readable bytes.
std::vector<uint8_t> to_rgb(const uint8_t* rows, uint32_t width, uint32_t height, uint32_t row_bytes,
                            TexelOrder order) {
    // Green is byte 1 in both orders. Red and blue swap: 0 and 2 for Rgba, 2 and 0 for Bgra.
    const size_t red = order == TexelOrder::Rgba ? 0 : 2, blue = 2 - red;
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    uint8_t* out = rgb.data();
    for (uint32_t y = 0; y < height; ++y) {
        // Each row start is computed from `row_bytes`, which skips the padding. At width 100, 112
        // of the 512 bytes are passed over.
        const uint8_t* texel = rows + static_cast<size_t>(y) * row_bytes;
        for (uint32_t x = 0; x < width; ++x, texel += 4, out += 3) {
            out[0] = texel[red];
            out[1] = texel[1];
            out[2] = texel[blue];
        }
    }
    return rgb;
}

std::string screenshot_file_name(const std::tm& local_time, int n) {
    char stamp[32];
    // A four-digit year gives 19 characters and the closing NUL, well within the 32. There are no
    // colons, which Windows does not allow in file names.
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local_time);
    return n <= 1 ? std::string(stamp) + ".png" : std::string(stamp) + "_" + std::to_string(n) + ".png";
}

// --- Writing --------------------------------------------------------------------------------

Result<std::filesystem::path> write_screenshot(const std::filesystem::path& folder,
                                               const ScreenshotImage& image) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // A folder that already exists is not an error here.
    if (error) return make_error("cannot create " + folder.string() + ": " + error.message());
    std::filesystem::path path;
    for (int n = 1;; ++n) {
        path = folder / screenshot_file_name(image.taken, n);
        // exists() returns false when it cannot tell, so the loop ends and the write below reports
        // the problem instead of the search going on for ever.
        if (!std::filesystem::exists(path, error)) break;
    }
    const int stride = static_cast<int>(image.width) * 3;
    if (stbi_write_png(path.string().c_str(), static_cast<int>(image.width), static_cast<int>(image.height),
                       3, image.rgb.data(), stride) == 0) {
        // stb removes nothing it could not finish: leave no broken file behind.
        std::filesystem::remove(path, error);
        return make_error("cannot write " + path.string());
    }
    return path;
}

ScreenshotWriter::ScreenshotWriter(std::filesystem::path folder)
    : folder_(std::move(folder)), thread_([this] { run(); }) {}

// Images still queued are written before join() returns, so their rows must stay mapped until
// then.
ScreenshotWriter::~ScreenshotWriter() {
    {
        // The flag changes under the lock so that run() cannot test it, miss the notification and
        // then sleep for good.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

// Just the pointers and sizes are queued. The pixels stay where they are, and the caller keeps
// them alive until `rows_read` is set.
void ScreenshotWriter::write(ScreenshotRows rows) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(rows);
    }
    wake_.notify_one();
}

void ScreenshotWriter::wait_idle() {
    std::unique_lock lock(mutex_);
    // An empty queue is not enough: run() takes an item out before it writes it, and `busy_`
    // covers that time.
    idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

// Holds the lock except while an image is converted and written.
void ScreenshotWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // The queue is tested again on waking, so a notification sent while the thread was busy is
        // not lost.
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, and everything is written
        const ScreenshotRows rows = queue_.front();
        queue_.pop_front();
        // Set under the same lock as the pop, so wait_idle() cannot see an empty queue and an idle
        // writer in between.
        busy_ = true;
        lock.unlock();
        // Conversion and PNG compression take tens of milliseconds: never under the lock.
        const auto started = std::chrono::steady_clock::now();
        const ScreenshotImage image{rows.width, rows.height,
                                    to_rgb(rows.rows, rows.width, rows.height, rows.row_bytes, rows.order),
                                    rows.taken};
        // From here the owner may unmap and destroy the buffer along with this flag, so neither
        // may be touched again. It is set before the slow PNG work because `image` has its own
        // copy. The release store pairs with the acquire load in finished(), which puts the reads
        // of the rows before the unmapping.
        rows.rows_read->store(true, std::memory_order_release);
        Result<std::filesystem::path> written = write_screenshot(folder_, image);
        if (written) {
            // Covers conversion, compression and the disk write, but not the time spent in the
            // queue.
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
            spdlog::info("Screenshot saved: {} ({} x {}, written in {:.0f} ms off the frame loop)",
                         written->string(), image.width, image.height, ms);
        } else {
            spdlog::error("Screenshot not saved: {}", written.error().message);
        }
        // The wait at the top of the loop needs the lock held, and `busy_` is read under it.
        lock.lock();
        busy_ = false;
        if (queue_.empty()) idle_.notify_all();
    }
}

// --- Capture ------------------------------------------------------------------------------

// One frame's copy between the record and the writer. Owned by the capture
// through a pointer, since the map callback and the writer hold its address.
struct ScreenshotCapture::InFlight {
    wgpu::Buffer buffer;
    uint64_t size = 0;
    ScreenshotRows rows;
    bool mapping = false;   // MapAsync started
    bool answered = false;  // the map callback ran
    bool failed = false;    // ... and reported an error
    // The one flag here that the writer's thread sets, hence atomic.
    std::atomic<bool> rows_read = false;
    // Stays valid when the capture is moved, because the writer itself is on the heap.
    ScreenshotWriter* writer = nullptr;

    // Done with the buffer: the map failed, or the writer has read the rows.
    bool finished() const { return failed || rows_read.load(std::memory_order_acquire); }

    // Runs once for each started map. On failure no rows are queued, and `failed` alone makes the
    // entry finished.
    void on_mapped(wgpu::MapAsyncStatus status, wgpu::StringView message) {
        answered = true;
        if (status != wgpu::MapAsyncStatus::Success) {
            failed = true;
            // A message may have no data, a given length, or the marker WGPU_STRLEN, which means
            // that it ends at a NUL.
            const std::string reason = message.data == nullptr ? std::string()
                                       : message.length == WGPU_STRLEN
                                           ? std::string(message.data)
                                           : std::string(message.data, message.length);
            spdlog::error("Screenshot not saved: the frame could not be read back ({})", reason);
            return;
        }
        // The writer reads the mapped rows in place: nothing is copied on this thread.
        rows.rows = static_cast<const uint8_t*>(buffer.GetConstMappedRange(0, size));
        // Must be set before write(), which takes the rows by value.
        rows.rows_read = &rows_read;
        writer->write(rows);
    }
};

ScreenshotCapture::ScreenshotCapture(wgpu::Instance instance, std::filesystem::path folder)
    : instance_(std::move(instance)), writer_(std::make_unique<ScreenshotWriter>(std::move(folder))) {}

// The writer and the in-flight entries are held by pointer, so the addresses kept by callbacks and
// the writer's thread survive the move.
ScreenshotCapture::ScreenshotCapture(ScreenshotCapture&&) noexcept = default;

ScreenshotCapture& ScreenshotCapture::operator=(ScreenshotCapture&& other) noexcept {
    if (this != &other) {
        // The old copies must be finished before they are replaced, since callbacks and the old
        // writer still point into them. A moved-from capture has no writer and nothing to wait
        // for.
        if (writer_ != nullptr) wait_written();
        instance_ = std::move(other.instance_);
        writer_ = std::move(other.writer_);
        in_flight_ = std::move(other.in_flight_);
        requested_ = other.requested_;
    }
    return *this;
}

ScreenshotCapture::~ScreenshotCapture() {
    // Members are destroyed in reverse order, so the buffers would go before the writer. Without
    // this wait its thread could still be reading them.
    if (writer_ != nullptr) wait_written();
}

void ScreenshotCapture::record(const wgpu::Device& device, const wgpu::CommandEncoder& encoder,
                               const wgpu::Texture& frame) {
    if (!requested_) return;
    // Cleared before the checks, so a refused frame gives one error line and not one per frame.
    requested_ = false;
    if (!(frame.GetUsage() & wgpu::TextureUsage::CopySrc)) {
        spdlog::error("Screenshot not saved: this surface's frames cannot be copied");
        return;
    }
    const std::optional<TexelOrder> order = texel_order(frame.GetFormat());
    if (!order) {
        spdlog::error("Screenshot not saved: the surface's texel format is not 8-bit RGBA or BGRA");
        return;
    }

    auto shot = std::make_unique<InFlight>();
    ScreenshotRows& rows = shot->rows;
    rows.width = frame.GetWidth();
    rows.height = frame.GetHeight();
    rows.row_bytes = padded_row_bytes(rows.width);
    rows.order = *order;
    // Taken at recording, so the file name tells when the frame was drawn and not when it was
    // written.
    rows.taken = local_now();
    // Widened before multiplying. A 1920 x 1080 frame has rows of 7680 bytes and needs 8294400.
    shot->size = static_cast<uint64_t>(rows.row_bytes) * rows.height;
    shot->writer = writer_.get();

    wgpu::BufferDescriptor desc{};
    desc.label = "Screenshot buffer";
    desc.size = shot->size;
    // WebGPU lets MapRead be combined with CopyDst and no other usage.
    desc.usage = wgpu::BufferUsage::CopyDst | wgpu::BufferUsage::MapRead;
    shot->buffer = device.CreateBuffer(&desc);

    wgpu::TexelCopyTextureInfo source{};
    source.texture = frame;
    wgpu::TexelCopyBufferInfo destination{};
    destination.buffer = shot->buffer;
    destination.layout.bytesPerRow = rows.row_bytes;
    destination.layout.rowsPerImage = rows.height;
    const wgpu::Extent3D extent{rows.width, rows.height, 1};
    encoder.CopyTextureToBuffer(&source, &destination, &extent);
    // The entry waits here with `mapping` false until submitted() runs.
    in_flight_.push_back(std::move(shot));
}

// Must follow the submit: WebGPU rejects a submit that uses a buffer with a map pending.
void ScreenshotCapture::submitted() {
    drop_finished();
    for (const std::unique_ptr<InFlight>& shot : in_flight_) {
        // An entry can stay for several frames, and its map is started once.
        if (shot->mapping) continue;
        shot->mapping = true;
        // The callback keeps the entry's own address. A reference to the vector's element would
        // dangle once the vector grows or erases.
        InFlight* target = shot.get();
        shot->buffer.MapAsync(wgpu::MapMode::Read, 0, shot->size, wgpu::CallbackMode::AllowProcessEvents,
                              [target](wgpu::MapAsyncStatus status, wgpu::StringView message) {
                                  target->on_mapped(status, message);
                              });
    }
}

// Maps come first and the writer second, because a callback adds to the queue. Asked too early,
// the writer could be idle with rows still to come.
void ScreenshotCapture::wait_written() {
    for (const std::unique_ptr<InFlight>& shot : in_flight_) {
        // A copy recorded but never submitted has nothing to wait for.
        if (shot->mapping) wait_until(instance_, shot->answered);
    }
    writer_->wait_idle();
    // Each mapped entry has failed or been read by now, so just those never submitted remain.
    drop_finished();
}

void ScreenshotCapture::drop_finished() {
    // Released on the frame loop's thread, like every other GPU object.
    std::erase_if(in_flight_, [](const std::unique_ptr<InFlight>& shot) {
        if (!shot->finished()) return false;
        // A failed map left nothing mapped.
        if (!shot->failed) shot->buffer.Unmap();
        return true;
    });
}

}  // namespace vellmora
