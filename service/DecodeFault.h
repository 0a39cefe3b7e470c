#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace vardeen {

// Whether a JPEG or PNG file decodes without errors, told by the codec libraries' own
// decoders: libjpeg's warnings (a file cut short, corrupt entropy data) and libpng's
// errors. OpenCV's decoder only prints the former and hands back an image padded with
// grey, which would be measured as if whole. Returns the decoder's first message for a
// damaged file, nothing for a sound one or for bytes that are neither JPEG nor PNG (the
// decoder proper refuses those).
std::optional<std::string> decodeFault(const unsigned char* data, std::size_t size);

} // namespace vardeen
