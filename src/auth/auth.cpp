/*
 * Computes and compares proofs of a shared password bound to one nonce and one name, and loads
 * that password from disk. No state is kept between calls, and the functions that hash or draw
 * randomness start libsodium themselves.
 */
#include "auth/auth.h"

#include <sodium.h>

#include <cstdlib>

#include "common/paths.h"
#include "resources/resources.h"

namespace vellmora {

namespace {

void start_sodium() {
    // sodium_init is safe to call again and from any thread; it fails only when
    // the system gives no randomness, and then nothing here can be trusted.
    if (sodium_init() < 0) std::abort();
}

}  // namespace

Nonce random_nonce() {
    start_sodium();
    Nonce nonce;
    randombytes_buf(nonce.data(), nonce.size());
    return nonce;
}

ProofMac password_proof(std::string_view password, const Nonce& nonce, std::string_view name) {
    start_sodium();
    static_assert(crypto_auth_KEYBYTES == 32 && crypto_auth_BYTES == PROOF_BYTES);
    uint8_t key[crypto_auth_KEYBYTES];
    // An unkeyed hash turns a password of any length into exactly the 32 bytes the MAC takes as
    // its key.
    crypto_generichash(key, sizeof key, reinterpret_cast<const unsigned char*>(password.data()),
                       password.size(), nullptr, 0);
    crypto_auth_hmacsha512256_state state;
    crypto_auth_hmacsha512256_init(&state, key, sizeof key);
    // The nonce has a fixed length, so feeding it first leaves no doubt where the name begins.
    crypto_auth_hmacsha512256_update(&state, nonce.data(), nonce.size());
    crypto_auth_hmacsha512256_update(&state, reinterpret_cast<const unsigned char*>(name.data()),
                                     name.size());
    ProofMac mac;
    crypto_auth_hmacsha512256_final(&state, mac.data());
    // A plain memset could be optimised away here, since key is not read again.
    sodium_memzero(key, sizeof key);
    return mac;
}

bool proof_matches(const ProofMac& answer, const ProofMac& expected) {
    return sodium_memcmp(answer.data(), expected.data(), expected.size()) == 0;
}

Result<std::string> read_password_file(const std::string& path) {
    Result<std::string> text = read_text_file(path_from_utf8(path));
    if (!text) return text.error();
    // Without a newline, find gives npos and substr takes the whole text; "pw\r\nnote" ends up as
    // "pw".
    std::string line = text->substr(0, text->find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) return make_error(path + ": the first line (the password) is empty");
    return line;
}

}  // namespace vellmora
