/*
 * Turns file names, folders and raw bytes into checked results: a clean relative name, a folder
 * listing, a file's bytes or text, an image's size or pixels. Failures come back as values, either
 * a NameFault or an error with a message, and each step passes on the error of the step below it.
 * Loading goes through read_file, which load_bytes reaches by path and read_text_file follows with
 * a UTF-8 check. The image functions take bytes already in memory, so they never touch the disk.
 * No function keeps state between calls.
 */
#include "resources/resources.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <unordered_set>

#include <stb/stb_image.h>

#include "common/paths.h"

namespace vellmora {

namespace {

// Lead bytes of multi-byte sequences, with the range allowed for the second
// byte (narrowed to exclude overlong forms, surrogates and code points above
// U+10FFFF) and the number of continuation bytes.
struct Utf8Lead {
    uint8_t lead_min, lead_max;
    uint8_t second_min, second_max;
    int continuation_count;
};
// The rows do not overlap, so a byte matches one at most. Bytes 0x80 to 0xC1 and 0xF5 to 0xFF
// match none and cannot start a sequence.
constexpr Utf8Lead UTF8_LEADS[] = {
    {0xC2, 0xDF, 0x80, 0xBF, 1}, {0xE0, 0xE0, 0xA0, 0xBF, 2}, {0xE1, 0xEC, 0x80, 0xBF, 2},
    {0xED, 0xED, 0x80, 0x9F, 2}, {0xEE, 0xEF, 0x80, 0xBF, 2}, {0xF0, 0xF0, 0x90, 0xBF, 3},
    {0xF1, 0xF3, 0x80, 0xBF, 3}, {0xF4, 0xF4, 0x80, 0x8F, 3},
};

// The error number arrives as an argument, so nothing done while building the message can change
// it the way it could change errno.
Error file_error(const std::filesystem::path& path, int err) {
    return make_error("Failed to read \"" + path_to_utf8(path) + "\": " + std::strerror(err));
}

}  // namespace

// Whole-name checks come first and the first that matches decides the fault. The rest is a stack
// of steps: "a/./b//../c" pushes a and b, skips the "." and the empty step, pops b at "..", pushes
// c and gives "a/c".
RelativeName normalise_relative_name(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return {{}, NameFault::Nul};
    if (name.find('\\') != std::string_view::npos) return {{}, NameFault::Backslash};
    if (name.starts_with('/')) return {{}, NameFault::Absolute};
    const auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (name.size() >= 2 && is_letter(name[0]) && name[1] == ':') return {{}, NameFault::Drive};

    // These are views into `name`. The text is copied when the result is joined below.
    std::vector<std::string_view> steps;
    size_t start = 0;
    // `<=` allows one last empty step after a trailing '/', or for an empty name. When no '/' is
    // left, `start` becomes size + 1 and the loop ends.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view step = name.substr(start, end - start);
        start = end + 1;
        if (step.empty() || step == ".") continue;
        if (step != "..") {
            steps.push_back(step);
            continue;
        }
        // Refused at once, even if later steps would lead back in: "a/../../b" fails at its second
        // "..", when the stack is already empty.
        if (steps.empty()) return {{}, NameFault::LeavesFolder};
        steps.pop_back();
    }
    // Reached by "", "." and "a/..", among others.
    if (steps.empty()) return {{}, NameFault::NamesFolder};
    RelativeName result;
    for (const std::string_view step : steps) {
        if (!result.path.empty()) result.path += '/';
        result.path += step;
    }
    return result;
}

// The result is a phrase without a subject, meant to follow the name in a message. `folder` is
// used for the first two faults alone.
std::string describe_fault(NameFault fault, std::string_view folder) {
    switch (fault) {
        case NameFault::LeavesFolder:
            return "leaves the " + std::string(folder) + " folder";
        case NameFault::NamesFolder:
            return "names the " + std::string(folder) + " folder itself";
        case NameFault::Absolute:
            return "is an absolute path";
        case NameFault::Drive:
            return "names a drive";
        case NameFault::Backslash:
            return "holds a backslash";
        case NameFault::Nul:
            return "holds a NUL byte";
    }
    // Reached when the value is none of the listed enumerators. A new enumerator also lands here
    // until it gets a case.
    return "is not a file name";
}

std::string quoted_name(std::string_view name) {
    std::string text = "\"";
    for (const char c : name) {
        if (c == '\0')
            text += "\\0";
        else
            text += c;
    }
    text += '"';
    return text;
}

// Works sequence by sequence. For E2 82 AC the row E1 to EC applies: 82 lies in 80 to BF, AC has
// the top bits 10, and `i` moves on by 3. Empty text is valid, and so is a NUL byte, as ASCII.
bool is_valid_utf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<uint8_t>(text[i]);
        if (byte < 0x80) {
            ++i;
            continue;
        }
        const Utf8Lead* lead = nullptr;
        for (const Utf8Lead& l : UTF8_LEADS)
            if (byte >= l.lead_min && byte <= l.lead_max) lead = &l;
        // The sequence needs continuation_count + 1 bytes. A two-byte lead at the very end leaves
        // 1 <= 1 and is refused, which keeps the reads of text[i + k] below within bounds.
        if (lead == nullptr || text.size() - i <= static_cast<size_t>(lead->continuation_count)) return false;
        const auto second = static_cast<uint8_t>(text[i + 1]);
        // This range is what excludes the special cases: E0 80 would be overlong and ED A0 a
        // surrogate, and both fall outside their rows.
        if (second < lead->second_min || second > lead->second_max) return false;
        for (int k = 2; k <= lead->continuation_count; ++k)
            if ((static_cast<uint8_t>(text[i + k]) & 0xC0) != 0x80) return false;
        i += 1 + lead->continuation_count;
    }
    return true;
}

// Repeats the pass until it completes or stops gaining entries. If pass one finds a and b and
// fails, the count 2 is noted. Pass two reaches c and fails, so 3 is noted. Pass three fails with
// 3 again and the three entries are returned. `failed_step` has then run twice, once for each
// failure that made progress.
Result<std::vector<std::filesystem::directory_entry>> list_folder(const ListingPass& pass,
                                                                  const std::function<void()>& failed_step) {
    std::vector<std::filesystem::directory_entry> entries;
    std::unordered_set<std::string> seen;
    // No real count equals SIZE_MAX, so a first failure gets a second pass even when it found
    // nothing.
    size_t found_at_last_failure = SIZE_MAX;
    for (bool first = true;; first = false) {
        std::vector<std::filesystem::directory_entry> found;
        const ListingEnd end = pass(found);
        if (end == ListingEnd::NotOpened) {
            if (first) return make_error("Failed to list the folder");
            return entries;  // gone since the first pass: keep what was found
        }
        // Entries are told apart by file name, and the first one seen is kept. An entry is moved
        // out only when its name was new.
        for (std::filesystem::directory_entry& entry : found)
            if (seen.insert(path_to_utf8(entry.path().filename())).second)
                entries.push_back(std::move(entry));
        if (end == ListingEnd::Complete) return entries;
        // No new entry since the last failure: the listing cannot get past it.
        if (entries.size() == found_at_last_failure) return entries;
        failed_step();
        found_at_last_failure = entries.size();
    }
}

Result<std::vector<std::filesystem::directory_entry>> list_folder(const std::filesystem::path& folder,
                                                                  const std::function<void()>& failed_step) {
    // The error_code overloads report failures through `ec` instead of throwing, which lets a
    // failed step become a ListingEnd.
    const ListingPass pass = [&folder](std::vector<std::filesystem::directory_entry>& found) {
        std::error_code ec;
        std::filesystem::directory_iterator it(folder, ec);
        if (ec) return ListingEnd::NotOpened;
        // A failed step leaves the iterator at the end with `ec` set.
        for (; it != std::filesystem::directory_iterator(); it.increment(ec)) found.push_back(*it);
        // A successful increment clears `ec`, so an error here belongs to the last step. An empty
        // folder skips the loop and is Complete.
        return ec ? ListingEnd::StepFailed : ListingEnd::Complete;
    };
    return list_folder(pass, failed_step);
}

// Binary mode keeps line endings as they are on disk. A null result makes an empty OpenFile, whose
// closer does not run.
OpenFile open_for_reading(const std::filesystem::path& path) {
#ifdef _WIN32
    return OpenFile(_wfopen(path.c_str(), L"rb"));
#else
    return OpenFile(std::fopen(path.c_str(), "rb"));
#endif
}

Result<std::vector<uint8_t>> read_file(const std::filesystem::path& path) {
    // Cleared so that an old value is not reported as this file's error. ENOENT and EIO stand in
    // when the library sets none.
    errno = 0;
    OpenFile file = open_for_reading(path);
    if (!file) return file_error(path, errno != 0 ? errno : ENOENT);
    // The reads below are large: the stream's own buffer (and the file-size query
    // that sizes it) would only add a copy and a system call per file.
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    std::vector<uint8_t> bytes;
    uint8_t chunk[16384];
    for (;;) {
        // A short read means end of file or an error, and ferror tells them apart after the loop.
        // A file of 40000 bytes takes reads of 16384, 16384 and 7232. One of exactly 32768 needs a
        // third read that returns 0.
        const size_t n = std::fread(chunk, 1, sizeof chunk, file.get());
        bytes.insert(bytes.end(), chunk, chunk + n);
        if (n < sizeof chunk) break;
    }
    // Opening a directory succeeds on POSIX; the read is what fails.
    if (std::ferror(file.get())) return file_error(path, errno != 0 ? errno : EIO);
    return bytes;
}

// A leading byte-order mark is valid UTF-8, so it passes the check and stays in the text for the
// caller to handle.
Result<std::string> read_text_file(const std::filesystem::path& path) {
    auto bytes = read_file(path);
    if (!bytes) return bytes.error();
    std::string text(bytes->begin(), bytes->end());
    if (!is_valid_utf8(text))
        return make_error("File \"" + path_to_utf8(path) + "\" is not valid UTF-8 text");
    return text;
}

Result<std::filesystem::path> find_resources_root(
    const std::filesystem::path& working, const std::optional<std::filesystem::path>& beside_executable) {
    std::error_code error;
    // With `error` passed, a folder that cannot be examined counts as absent. The empty path makes
    // later reads relative to the process's current directory, so `working` has to be that
    // directory.
    if (std::filesystem::is_directory(working / "resources", error)) return std::filesystem::path();
    if (beside_executable && std::filesystem::is_directory(*beside_executable / "resources", error))
        return *beside_executable;
    std::string places = path_to_utf8(working) + " (the working folder)";
    if (beside_executable) places += " nor in " + path_to_utf8(*beside_executable) + " (the game's folder)";
    return make_error("no \"resources\" folder in " + places + ": the game's content is missing");
}

// With the default empty root the path is relative: "resources/" followed by the name.
Result<std::vector<uint8_t>> load_bytes(std::string_view file_name, const std::filesystem::path& root) {
    return read_file(root / "resources" / path_from_utf8(file_name));
}

Result<ImageSize> image_size(const std::vector<uint8_t>& bytes) {
    // Signature, then the IHDR chunk's length and type, then width and height
    // (big-endian). The decoder's own header reader refuses very large sizes
    // without saying which size it saw.
    static constexpr uint8_t PNG_START[16] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
                                              0,    0,   0,   13,  'I',  'H',  'D',  'R'};
    // 24 bytes are the 16 fixed ones plus two four-byte numbers. The size test comes first because
    // std::equal and be32 read without checking. Other formats, and shorter data, go on to the
    // decoder's reader.
    if (bytes.size() >= 24 && std::equal(std::begin(PNG_START), std::end(PNG_START), bytes.begin())) {
        const auto be32 = [&bytes](size_t at) {
            // Each byte is widened before the shift, since a byte of 0x80 or more shifted by 24
            // would not fit a signed int. The bytes 00 00 01 00 give 256.
            return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 |
                   uint32_t{bytes[at + 3]};
        };
        return ImageSize{be32(16), be32(20)};
    }
    if (bytes.empty()) return make_error("Failed to decode image: no data");
    // The decoder takes the length as an int, so a larger size could not be passed unchanged.
    if (bytes.size() > static_cast<size_t>(INT_MAX))
        return make_error("Failed to decode image: file too large");
    int width = 0, height = 0, channels = 0;
    if (stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels) == 0)
        return make_error(std::string("Failed to decode image: ") + stbi_failure_reason());
    return ImageSize{static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
}

Result<Image> decode_image(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return make_error("Failed to decode image: no data");
    if (bytes.size() > static_cast<size_t>(INT_MAX))
        return make_error("Failed to decode image: file too large");
    int width = 0, height = 0, channels = 0;
    stbi_uc* pixels =
        stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels, 4);
    if (pixels == nullptr) return make_error(std::string("Failed to decode image: ") + stbi_failure_reason());
    Image image;
    image.width = static_cast<uint32_t>(width);
    image.height = static_cast<uint32_t>(height);
    // `channels` reports the file's own count, not the four delivered, so the size uses 4. The
    // casts make the product a size_t, as it may exceed an int.
    image.rgba.assign(pixels, pixels + static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    // The pixels are the decoder's allocation, and the image now has its own copy.
    stbi_image_free(pixels);
    return image;
}

}  // namespace vellmora
