/*
 * Cuts console bytes into lines, carrying an unfinished line and its overlong state from one feed
 * to the next until its line break arrives.
 */
#include "server/console.h"

#include <utility>

namespace vellmora {

std::vector<std::string> ConsoleLines::feed(std::string_view bytes) {
    std::vector<std::string> lines;
    while (!bytes.empty()) {
        const size_t end = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, end);
        if (!overlong_) {
            // A '\r' counts too: 4096 characters ended by "\r\n" are dropped.
            if (pending_.size() + piece.size() > MAX_CONSOLE_LINE_BYTES) {
                overlong_ = true;
                pending_.clear();
                pending_.shrink_to_fit();
            } else {
                pending_.append(piece);
            }
        }
        if (end == std::string_view::npos) break;
        bytes.remove_prefix(end + 1);
        if (overlong_) {
            ++dropped_;
            overlong_ = false;
            continue;
        }
        // Checked on the joined line, as '\r' and '\n' may arrive in separate feeds.
        if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
        lines.push_back(std::move(pending_));
        // A moved-from string's content is unspecified, so the next line needs this.
        pending_.clear();
    }
    return lines;
}

size_t ConsoleLines::take_dropped() {
    const size_t dropped = dropped_;
    dropped_ = 0;
    return dropped;
}

}  // namespace vellmora
