#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vardeen {

// Prepares libsodium; false when the platform offers no usable random source.
bool initSecrets();

// Random bytes as URL-safe base64 without padding, fit for links and opaque tokens.
std::string randomToken(std::size_t bytes);

// An argon2id hash string (interactive limits) with its own salt and parameters.
// Empty when the memory for hashing could not be had.
std::string hashPassword(std::string_view password);
bool passwordMatches(const std::string& hash, std::string_view password);

// A keyless BLAKE2b digest in hex: how single-use codes are kept, so that the
// database never holds a code that would work if it leaked.
std::string digestHex(std::string_view text);

std::string toBase64(const std::vector<unsigned char>& bytes);
// Standard alphabet, padded; line breaks are ignored. Nothing on malformed text.
std::optional<std::vector<unsigned char>> fromBase64(std::string_view text);

} // namespace vardeen
