#include "localservice/ImageBounds.h"

#include "localservice/AnalysisRequest.h"
#include "workspace/DisplayGeometry.h"

#include <cstdlib>
#include <string>
#include <string_view>

namespace vardeen {
namespace {

std::string sizeText(long long cols, long long rows) {
    return std::to_string(cols) + " x " + std::to_string(rows);
}

// The declared size against the display size the client derives from a photograph of
// cols x rows: the longer side exactly, the shorter within one pixel either way, as
// truncation in floating point may lose one. Any other size would scale the outline's
// calibration by an arbitrary factor.
bool isDisplaySize(long long cols, long long rows, long long width, long long height) {
    if (cols > kMaxImagePixels || rows > kMaxImagePixels) {
        return false;
    }
    const auto display = displayGeometry(static_cast<int>(cols), static_cast<int>(rows));
    if (!display.ok()) {
        return false;
    }
    const bool wide = display.value->cols >= display.value->rows;
    const long long longer = wide ? width : height;
    const long long shorter = wide ? height : width;
    return longer == kDisplayLongSide &&
           std::llabs(shorter - (wide ? display.value->rows : display.value->cols)) <= 1;
}

} // namespace

ImageFileSize checkedImageSize(const std::vector<unsigned char>& bytes) {
    const auto size =
        imageFileSize(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!size) {
        throw RequestError{400, "The image is not a PNG or JPEG file that can be decoded."};
    }
    if (size->pixels() > static_cast<std::uint64_t>(kMaxImagePixels)) {
        throw RequestError{413, "The image is " + sizeText(size->width, size->height) +
                                    " pixels, more than the " + std::to_string(kMaxImagePixels) +
                                    " pixels the service measures."};
    }
    return *size;
}

void checkImageHeader(const std::vector<unsigned char>& bytes, long long width, long long height,
                      DeclaredSize declared) {
    const auto size = checkedImageSize(bytes);
    // A JPEG's orientation tag turns the decoded image, so either way round may be meant.
    const auto agrees = [&](long long cols, long long rows) {
        return declared == DeclaredSize::Exact ? cols == width && rows == height
                                               : isDisplaySize(cols, rows, width, height);
    };
    if (!agrees(size.width, size.height) && !agrees(size.height, size.width)) {
        throw RequestError{
            400, "The image is " + sizeText(size.width, size.height) + " pixels, which does not " +
                     (declared == DeclaredSize::Exact ? "match" : "have as its display size") +
                     " the width x height the request gives (" + sizeText(width, height) + ")."};
    }
}

} // namespace vardeen
