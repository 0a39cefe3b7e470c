#pragma once

#include "service/Json.h"
#include "service/Outcome.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vardeen {

// A file that is no JPEG is handed to Exiv2 whole, so it must stay below this size; a
// JPEG is read only up to its scan, whatever its size.
constexpr std::uint64_t kMaxOtherResultFileBytes = 64u * 1024u * 1024u;

// One field of the patient record: its key in the analysis request and the name of its
// property in the result file's XMP packet (XML names hold no blanks or brackets).
struct PatientField {
    const char* key;
    const char* xmpName;
};

// The eleven fields in the order the request sends them.
extern const std::array<PatientField, 11> kPatientXmpFields;

// The XMP namespace of our own under which Save records the patient fields.
constexpr const char* kPatientXmpNamespace = "urn:vardeen:xmp:patient:1.0/";
constexpr const char* kPatientXmpPrefix = "vardeenPatient";

// Makes the namespace known to Exiv2; done once, before any XMP is read or written.
void registerPatientXmpNamespace();

// The XMP namespace of our own under which Save records what belongs to the result but
// not to the wound entries the trend sends: how it was measured. Its properties: the ruler
// calibration, pixels of the file's image per cm as a decimal; and how each wound was
// outlined, one word per wound in the order of the result's "wound" list ("automatic",
// "clicks" or "hand"), separated by blanks.
constexpr const char* kResultXmpNamespace = "urn:vardeen:xmp:result:1.0/";
constexpr const char* kResultXmpPrefix = "vardeenResult";
constexpr const char* kPixelsPerCmXmpName = "pixelsPerCm";
constexpr const char* kOutlineMethodsXmpName = "outlineMethods";

// The same for the result namespace.
void registerResultXmpNamespace();

// What a result image file holds: the result metadata (the parsed UserComment) and the
// patient fields of its XMP packet, an object with the fields found in the order above
// (empty for a file without them).
struct ResultFileContent {
    Json metadata;
    Json patient;
    // The photograph's capture date (Exif DateTimeOriginal) as stored, empty without one.
    std::string captureDate;
    // The ruler calibration the result was measured with, in pixels of the file's image
    // per cm; none in a file saved without it.
    std::optional<double> pixelsPerCm;
    // How each wound was outlined, in wound order; empty for a file that does not say.
    std::vector<std::string> outlineMethods;
};

// A file whose result holds a figure beyond the bounds of service/FigureBounds.h (an
// infinite, negative or absurd area, say) is refused like one that holds no result.
Outcome<ResultFileContent> readResultFile(const std::string& path);

// The Exif key under which a photograph's capture date is stored.
constexpr const char* kCaptureDateKey = "Exif.Photo.DateTimeOriginal";

// The capture date (Exif DateTimeOriginal) of a photograph, as stored; empty when it has
// none or cannot be read.
std::string readCaptureDate(const std::string& path);

// Reads the result metadata (the parsed UserComment) of a result image file.
Outcome<Json> readResultMetadata(const std::string& path);

} // namespace vardeen
