#pragma once

#include "service/Json.h"
#include "service/Outcome.h"

#include <cstdint>
#include <string>

namespace vardeen {

// A file that is no JPEG is handed to Exiv2 whole, so it must stay below this size; a
// JPEG is read only up to its scan, whatever its size.
constexpr std::uint64_t kMaxOtherResultFileBytes = 64u * 1024u * 1024u;

// Reads the result metadata (the parsed UserComment) of a result image file.
Outcome<Json> readResultMetadata(const std::string& path);

} // namespace vardeen
