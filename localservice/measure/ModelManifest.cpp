/*
 * Ties a wound model file to the JSON manifest beside it. Reading throws a WoundModelError at the
 * first field that fails its check, so a manifest that is returned has a well-formed checksum, a
 * usable side and a full reference grid. The other functions compute the values to hold against
 * it: the digest of the model's bytes, and the cell means of the network's output on a synthetic
 * canvas. The canvas must be made at the manifest's side, and its means come out in the order of
 * the manifest's reference, so the two lists compare index by index.
 */
#include "localservice/measure/ModelManifest.h"

#include "localservice/measure/WoundModel.h"
#include "service/Json.h"

#include <sodium.h>

#include <cstdint>
#include <fstream>
#include <iterator>

namespace vardeen::measure {
namespace {

// The format training/model_manifest.py writes.
constexpr int kManifestFormat = 1;
// A manifest is a few kilobytes; anything far larger is not one.
constexpr std::size_t kMaxManifestBytes = 64 * 1024;

// Empty text passes, so the caller checks the length as well. Capitals are refused because
// sha256Hex writes only lower case.
bool isLowerHex(const std::string& text) {
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

} // namespace

std::string manifestPath(const std::string& modelPath) {
    return modelPath + ".manifest.json";
}

ModelManifest readModelManifest(const std::string& modelPath) {
    const std::string path = manifestPath(modelPath);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw WoundModelError("the wound model " + modelPath + " has no manifest " + path +
                              " (training/model_manifest.py writes it)");
    }
    std::string text;
    // One byte above the limit is asked for: a file of exactly 65536 bytes passes, while a longer
    // one shows as 65537 without being read to its end.
    text.resize(kMaxManifestBytes + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer sets the end and fail bits, which is normal here; only the
    // bad bit means a read error.
    if (in.bad()) {
        throw WoundModelError("cannot read the manifest " + path);
    }
    text.resize(static_cast<std::size_t>(in.gcount()));
    const auto malformed = [&path](const std::string& why) {
        return WoundModelError("the manifest " + path + " is not a wound model's manifest: " + why);
    };
    if (text.size() > kMaxManifestBytes) {
        throw malformed("it is larger than " + std::to_string(kMaxManifestBytes) + " bytes");
    }
    const auto parsed = parseJson(text);
    if (!parsed.ok()) {
        throw malformed(parsed.error);
    }
    const Json& json = *parsed.value;
    if (!json.is_object() || !json.contains("format") || json["format"] != kManifestFormat) {
        throw malformed("its \"format\" is not " + std::to_string(kManifestFormat));
    }
    ModelManifest manifest;
    const auto sha = json.find("sha256");
    if (sha == json.end() || !sha->is_string() || sha->get<std::string>().size() != 64 ||
        !isLowerHex(sha->get<std::string>())) {
        throw malformed("its \"sha256\" is not 64 lower-case hexadecimal digits");
    }
    manifest.sha256 = sha->get<std::string>();
    const auto side = json.find("side");
    // Checked as long long before narrowing: 4294967328 would become 32 as an int and pass. A
    // multiple of 32 also divides evenly into the 8 x 8 reference grid.
    if (side == json.end() || !side->is_number_integer() || side->get<long long>() < 32 ||
        side->get<long long>() > 4096 || side->get<long long>() % 32 != 0) {
        throw malformed("its \"side\" is not a multiple of 32 from 32 to 4096");
    }
    manifest.side = side->get<int>();
    const auto reference = json.find("reference");
    const std::size_t cells = kReferenceGrid * kReferenceGrid;
    if (reference == json.end() || !reference->is_array() || reference->size() != cells) {
        throw malformed("its \"reference\" is not a list of " + std::to_string(cells) + " numbers");
    }
    for (const Json& value : *reference) {
        if (!value.is_number() || !(value.get<double>() >= 0.0 && value.get<double>() <= 1.0)) {
            throw malformed("its \"reference\" holds a value that is not a probability");
        }
        manifest.reference.push_back(value.get<double>());
    }
    return manifest;
}

std::string sha256Hex(const std::vector<uchar>& bytes) {
    // A repeated call returns 1, not an error, so only a negative result is a failure.
    if (sodium_init() < 0) {
        throw WoundModelError("libsodium cannot be initialised to check the wound model");
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, bytes.data(), bytes.size());
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char b : digest) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}

cv::Mat referenceCanvas(int side) {
    const std::int64_t s = side;
    // Multiplying before dividing keeps precision: side 32 gives centre (14, 16) and half-axes 8
    // and 6.
    const std::int64_t cx = s * 9 / 20, cy = s / 2, a = s / 4, b = s / 5;
    cv::Mat canvas(side, side, CV_8UC3);
    for (std::int64_t y = 0; y < s; ++y) {
        auto* row = canvas.ptr<cv::Vec3b>(static_cast<int>(y));
        for (std::int64_t x = 0; x < s; ++x) {
            // Texture stays within 0 to 30 and shade within 0 to 23, so red runs from 185 to 211
            // and no channel wraps when cast to a byte.
            const std::int64_t texture = (x * x * 7 + y * y * 3 + x * y * 5) % 31;
            const std::int64_t shade = y * 24 / s;
            std::int64_t blue = 120 + texture / 4 - shade / 2;
            std::int64_t green = 150 + texture / 3 - shade / 2;
            std::int64_t red = 196 + texture / 2 - shade / 2;
            // The ellipse equation multiplied through by both squared half-axes, which avoids
            // division. At side 4096 the products pass 32 bits, hence the 64-bit integers.
            if ((x - cx) * (x - cx) * b * b + (y - cy) * (y - cy) * a * a <= a * a * b * b) {
                const std::int64_t grain = (x * 13 + y * 29 + (x * y) % 23) % 37;
                blue = 36 + grain / 4;
                green = 28 + grain / 3;
                red = 120 + grain;
            }
            row[x] = cv::Vec3b(static_cast<uchar>(blue), static_cast<uchar>(green),
                               static_cast<uchar>(red));
        }
    }
    return canvas;
}

std::vector<double> referenceCells(const cv::Mat& probabilities) {
    // Side 32 gives cells of 4 x 4 pixels; a side not divisible by 8 would leave its last rows and
    // columns out of the means.
    const int cell = probabilities.rows / kReferenceGrid;
    std::vector<double> means;
    for (int r = 0; r < kReferenceGrid; ++r) {
        for (int c = 0; c < kReferenceGrid; ++c) {
            means.push_back(cv::mean(probabilities(cv::Rect(c * cell, r * cell, cell, cell)))[0]);
        }
    }
    return means;
}

} // namespace vardeen::measure
