// The content's fingerprint: one hash over every block definition, block model
// and texture file, names and bytes. Two programs with the same fingerprint
// number the same blocks the same way and draw them alike, so a server refuses
// a player whose fingerprint differs from its own.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "common/result.h"

namespace vellmora {

using ContentFingerprint = std::array<uint8_t, 32>;

// BLAKE2b-256 over the files below root/"resources"/ in "data/" (definitions),
// "assets/vellmora/models/" and "assets/vellmora/textures/", taken in the byte
// order of their '/'-separated names relative to "resources/": for each, its
// name's length and name, then its size and bytes. Symbolic links count as what
// they name. An error when a folder or a file cannot be read. `root` empty is the
// working directory, as for Atlas::load.
Result<ContentFingerprint> content_fingerprint(const std::filesystem::path& root = {});

// The first 8 bytes in hex, for messages ("3fa0c2d19b7e4411").
std::string short_hex(const ContentFingerprint& fingerprint);

}  // namespace vellmora
