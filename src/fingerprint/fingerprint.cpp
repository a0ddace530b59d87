/*
 * Gathers the regular files of three folders into one list of name and path pairs, sorts it, then
 * feeds each file in turn into a single running hash state. Listing ends before hashing starts,
 * because the order of the files decides the result. A listing or read error is returned at once
 * in place of a hash.
 */
#include "fingerprint/fingerprint.h"

#include <sodium.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "common/paths.h"
#include "resources/resources.h"

namespace vellmora {

namespace {

constexpr const char* FOLDERS[] = {"data", "assets/vellmora/models", "assets/vellmora/textures"};

// Every regular file below `folder`, by its name relative to `resources`.
Status collect(const std::filesystem::path& resources, const char* folder,
               std::vector<std::pair<std::string, std::filesystem::path>>& files) {
    std::error_code error;
    const std::filesystem::path start = resources / folder;
    std::filesystem::recursive_directory_iterator it(
        start, std::filesystem::directory_options::follow_directory_symlink, error);
    if (error) return make_error("cannot list " + path_to_utf8(start) + ": " + error.message());
    for (; it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (error) return make_error("cannot list " + path_to_utf8(start) + ": " + error.message());
        if (!it->is_regular_file(error)) continue;
        std::string name = path_to_utf8(it->path().lexically_relative(resources));
#ifdef _WIN32
        std::replace(name.begin(), name.end(), '\\', '/');
#endif
        files.emplace_back(std::move(name), it->path());
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops and the error
    // is seen only here.
    if (error) return make_error("cannot list " + path_to_utf8(start) + ": " + error.message());
    return Ok{};
}

// Lowest byte first whatever the machine's own byte order: 258 is hashed as 2, 1 and six zeros.
void hash_u64(crypto_generichash_state& state, uint64_t v) {
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(v >> (8 * i));
    crypto_generichash_update(&state, bytes, sizeof bytes);
}

}  // namespace

Result<ContentFingerprint> content_fingerprint(const std::filesystem::path& root) {
    // A repeated call returns 1, so only a negative result is a failure.
    if (sodium_init() < 0) return make_error("libsodium failed to start");
    const std::filesystem::path resources = root / "resources";
    std::vector<std::pair<std::string, std::filesystem::path>> files;
    for (const char* folder : FOLDERS)
        if (Status listed = collect(resources, folder, files); !listed) return listed.error();
    // Directory iteration order is unspecified; sorting makes the hash independent of it and of
    // the order of FOLDERS.
    std::sort(files.begin(), files.end());

    crypto_generichash_state state;
    ContentFingerprint out{};
    crypto_generichash_init(&state, nullptr, 0, out.size());
    for (const auto& [name, path] : files) {
        Result<std::vector<uint8_t>> bytes = read_file(path);
        if (!bytes) return bytes.error();
        // The length marks where the name ends; otherwise "ab" then "c" would hash like "a" then
        // "bc".
        hash_u64(state, name.size());
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(name.data()), name.size());
        hash_u64(state, bytes->size());
        crypto_generichash_update(&state, bytes->data(), bytes->size());
    }
    crypto_generichash_final(&state, out.data(), out.size());
    return out;
}

std::string short_hex(const ContentFingerprint& fingerprint) {
    // Two digits for each of 8 bytes, plus the terminating null.
    char hex[17];
    sodium_bin2hex(hex, sizeof hex, fingerprint.data(), 8);
    return hex;
}

}  // namespace vellmora
