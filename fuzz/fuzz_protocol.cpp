// Feeds arbitrary bytes to the message decoder as a server or a client would
// receive them: it may refuse them, but never crash, hang, leak or read out of
// bounds. A message that decodes must have one stable encoding (decoding that
// gives the same bytes again), and a join's changes must decompress safely
// whatever the frame holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "protocol/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vellmora;
    const std::span<const uint8_t> bytes(data, size);
    (void)hello_version(bytes);
    Result<Message> message = decode(bytes);
    if (message.ok()) {
        const std::vector<uint8_t> again = encode(*message);
        // Relayed poses are quantised, so only their second round is exact.
        Result<Message> twice = decode(again);
        if (!twice.ok() || encode(*twice) != again) std::abort();
        if (const Welcome* welcome = std::get_if<Welcome>(&*message)) {
            const Cell extent{welcome->width * 16, welcome->height * 16, welcome->depth * 16};
            (void)decompress_changes(welcome->changes, welcome->change_count, extent,
                                     welcome->block_names.size());
        }
    }
    if (size > 4) {
        // The tail as a changes frame, with the count the head claims.
        const uint32_t count = uint32_t(data[0]) | uint32_t(data[1]) << 8;
        (void)decompress_changes(bytes.subspan(4), count, {256, 64, 256}, 64);
    }
    return 0;
}
