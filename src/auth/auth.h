// Passwords without sending them: the server sends a random challenge, the player
// answers with a keyed hash of it (and of their name) under a key made from the
// password, and the server compares that answer with its own in constant time.
// The password itself never leaves either machine.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

#include "protocol/protocol.h"

namespace vellmora {

using Nonce = std::array<uint8_t, CHALLENGE_BYTES>;
using ProofMac = std::array<uint8_t, PROOF_BYTES>;

// A fresh challenge from the system's random source.
Nonce random_nonce();
// HMAC-SHA-512-256 of the challenge and the name, keyed with BLAKE2b-256 of the password.
ProofMac password_proof(std::string_view password, const Nonce& nonce, std::string_view name);
// The answer against the expected one, in time that does not depend on where they differ.
bool proof_matches(const ProofMac& answer, const ProofMac& expected);

// The password kept in a file (never on a command line, where every user of the
// machine can read it): the file's first line without its line end. An error
// when the file cannot be read or the line is empty.
Result<std::string> read_password_file(const std::string& path);

}  // namespace vellmora
