// Feeds arbitrary bytes through the two content parsers: neither may crash,
// hang, leak or read out of bounds, whatever a definition or model file holds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "atlas/atlas.h"
#include "atlas/atlas_local.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)vellmora::parse_block_definition(text);
    (void)vellmora::parse_model(text);
    return 0;
}
