/*
 * Wraps libsodium for random tokens, password hashes, digests and base64 text. The functions share
 * no state of their own, but initSecrets has to succeed before the others are used. hashPassword
 * and passwordMatches work as a pair: the stored string carries the salt and cost settings, so
 * checking needs only that string and the password.
 */
#include "localservice/Secrets.h"

#include <sodium.h>

namespace vardeen {

bool initSecrets() {
    // sodium_init gives 1 when the library was already set up, so calling this again still counts
    // as success.
    return sodium_init() >= 0;
}

std::string randomToken(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    randombytes_buf(raw.data(), raw.size());
    const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    std::string text(sodium_base64_encoded_len(raw.size(), variant), '\0');
    sodium_bin2base64(text.data(), text.size(), raw.data(), raw.size(), variant);
    // The encoder ends its text with a NUL inside the buffer; cutting there keeps it out of the
    // token.
    text.resize(text.find('\0'));
    return text;
}

std::string hashPassword(std::string_view password) {
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(
            hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
            crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0) {
        return {};
    }
    return hash;
}

bool passwordMatches(const std::string& hash, std::string_view password) {
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::string digestHex(std::string_view text) {
    unsigned char digest[crypto_generichash_BYTES];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(text.data()),
                       text.size(), nullptr, 0);
    char hex[2 * sizeof digest + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

std::string toBase64(const std::vector<unsigned char>& bytes) {
    const int variant = sodium_base64_VARIANT_ORIGINAL;
    std::string text(sodium_base64_encoded_len(bytes.size(), variant), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), variant);
    text.resize(text.size() - 1);
    return text;
}

std::optional<std::vector<unsigned char>> fromBase64(std::string_view text) {
    // An upper bound on the decoded size: 10 characters give 10 / 4 * 3 + 3 = 9 bytes, and skipped
    // line breaks only lower the need.
    std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // With an end pointer given, decoding stops at a foreign character without failing, so the end
    // must also be compared with the end of the text.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), "\r\n", &length,
                          &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

} // namespace vardeen
