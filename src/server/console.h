// The server's console input cut into lines: bytes as the standard input gives
// them, complete lines out. A line longer than MAX_CONSOLE_LINE_BYTES (input
// that never sends a line break, say) is dropped whole, so what is held never
// grows past that bound.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vellmora {

inline constexpr size_t MAX_CONSOLE_LINE_BYTES = 4096;

class ConsoleLines {
public:
    // The lines `bytes` completed, without their "\n" or "\r\n"; a line that
    // was too long is left out.
    std::vector<std::string> feed(std::string_view bytes);
    // How many lines were left out since the last call.
    size_t take_dropped();
    // Bytes held for the line not yet complete.
    size_t held() const { return pending_.size(); }

private:
    std::string pending_;
    bool overlong_ = false;  // dropping until the next line break
    size_t dropped_ = 0;
};

}  // namespace vellmora
