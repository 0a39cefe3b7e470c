#pragma once

#include "service/Json.h"
#include "service/Outcome.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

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

// What a result image file holds: the result metadata (the parsed UserComment) and the
// patient fields of its XMP packet, an object with the fields found in the order above
// (empty for a file without them).
struct ResultFileContent {
    Json metadata;
    Json patient;
    // The photograph's capture date (Exif DateTimeOriginal) as stored, empty without one.
    std::string captureDate;
};

Outcome<ResultFileContent> readResultFile(const std::string& path);

// The Exif key under which a photograph's capture date is stored.
constexpr const char* kCaptureDateKey = "Exif.Photo.DateTimeOriginal";

// The capture date (Exif DateTimeOriginal) of a photograph, as stored; empty when it has
// none or cannot be read.
std::string readCaptureDate(const std::string& path);

// The XMP namespace of our own under which Save records the result's calibration, as
// Xmp.vardeenResult.pixelsPerCm.
constexpr const char* kResultXmpNamespace = "urn:vardeen:xmp:result:1.0/";
constexpr const char* kResultXmpPrefix = "vardeenResult";

// The calibration (pixels per cm) a result image file records; none for a file saved
// before results recorded it, or one whose value is no positive number.
std::optional<double> readResultPixelsPerCm(const std::string& path);

// Reads the result metadata (the parsed UserComment) of a result image file.
Outcome<Json> readResultMetadata(const std::string& path);

} // namespace vardeen
