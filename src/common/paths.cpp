#include "common/paths.h"

namespace vellmora {

std::filesystem::path path_from_utf8(std::string_view text) {
    // char8_t text is UTF-8 by definition: the one constructor that never uses the code page.
    return std::filesystem::path(
        std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace vellmora
