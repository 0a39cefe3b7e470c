#include "service/ResultFile.h"

#include "service/DurableFile.h"
#include "service/Exiv2Call.h"
#include "service/JpegStrips.h"

#include <QString>

#include <exiv2/exiv2.hpp>

#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace vardeen {
namespace {

// The metadata as the comment holds it: the code, then UTF-16 big-endian. The wire form
// is pure ASCII, so every character is one code unit; the loop still writes any UTF-8
// correctly in case the text ever carries more.
std::vector<Exiv2::byte> commentBytes(const std::string& text) {
    const std::u16string units = QString::fromStdString(text).toStdU16String();
    std::vector<Exiv2::byte> bytes(kUnicodeCode, kUnicodeCode + sizeof kUnicodeCode);
    bytes.reserve(bytes.size() + 2 * units.size());
    for (const char16_t unit : units) {
        bytes.push_back(static_cast<Exiv2::byte>(unit >> 8));
        bytes.push_back(static_cast<Exiv2::byte>(unit & 0xff));
    }
    return bytes;
}

// The JPEG's header segments with the one Exif block added, to be followed by the scan.
// Exiv2 sees only the header (closed by an end-of-image marker), so the megabytes of a
// large image are never copied through it.
Outcome<std::string> headerWithExif(const std::vector<uchar>& jpeg, std::size_t scan,
                                    const Json& metadata, const Exiv2::XmpData& xmp,
                                    const std::string& captureDate) {
    return withExiv2<std::string>("the Exif block could not be written", [&] {
        std::vector<Exiv2::byte> header(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(scan));
        header.push_back(0xff);
        header.push_back(0xd9);
        auto image = Exiv2::ImageFactory::open(header.data(), static_cast<long>(header.size()));
        const std::vector<Exiv2::byte> bytes = commentBytes(writeWireJson(metadata));
        // A raw value of type undefined: a comment value would re-encode the text in the
        // TIFF byte order.
        Exiv2::DataValue value(Exiv2::undefined);
        value.read(bytes.data(), static_cast<long>(bytes.size()));
        Exiv2::ExifData exif;
        exif.add(Exiv2::ExifKey(kUserCommentKey), &value);
        if (!captureDate.empty()) {
            exif[kCaptureDateKey] = captureDate;
        }
        image->setExifData(exif);
        image->setXmpData(xmp);
        image->setByteOrder(Exiv2::bigEndian);
        image->writeMetadata();
        Exiv2::BasicIo& io = image->io();
        io.seek(0, Exiv2::BasicIo::beg);
        const Exiv2::DataBuf buffer = io.read(static_cast<long>(io.size()));
        std::string written(reinterpret_cast<const char*>(buffer.pData_), buffer.size_);
        if (written.size() < 4 || written.compare(written.size() - 2, 2, "\xff\xd9") != 0) {
            return Outcome<std::string>::failure("the Exif block could not be written");
        }
        // Exiv2 leaves out an Exif block that would not fit its JPEG segment without a
        // word, so the header is read back before anything reaches the disk.
        auto check = Exiv2::ImageFactory::open(buffer.pData_, buffer.size_);
        check->readMetadata();
        const auto comment = check->exifData().findKey(Exiv2::ExifKey(kUserCommentKey));
        if (comment == check->exifData().end() ||
            comment->size() != static_cast<long>(bytes.size())) {
            return Outcome<std::string>::failure(
                "the result is too large for the image's Exif block");
        }
        for (const Exiv2::Xmpdatum& field : xmp) {
            const auto found = check->xmpData().findKey(Exiv2::XmpKey(field.key()));
            if (found == check->xmpData().end() || found->toString() != field.toString()) {
                return Outcome<std::string>::failure(
                    "the patient fields are too large for the image's XMP packet");
            }
        }
        written.resize(written.size() - 2);
        return Outcome<std::string>::success(std::move(written));
    });
}

// The patient record's text fields as XMP properties under our namespace, and the
// calibration under the result's.
Outcome<Exiv2::XmpData> patientXmp(const Json& patient, std::optional<double> pixelsPerCm) {
    return withExiv2<Exiv2::XmpData>("the patient fields could not be written", [&] {
        registerPatientXmpNamespace();
        registerResultXmpNamespace();
        Exiv2::XmpData xmp;
        if (pixelsPerCm && std::isfinite(*pixelsPerCm) && *pixelsPerCm > 0.0) {
            // Shortest text that reads back as the same number, whatever the locale.
            char text[32];
            const auto written = std::to_chars(text, text + sizeof text, *pixelsPerCm);
            xmp[std::string("Xmp.") + kResultXmpPrefix + "." + kPixelsPerCmXmpName] =
                std::string(text, written.ptr);
        }
        if (!patient.is_object()) {
            return Outcome<Exiv2::XmpData>::success(xmp);
        }
        for (const PatientField& field : kPatientXmpFields) {
            const auto value = patient.find(field.key);
            if (value != patient.end() && value->is_string() &&
                !value->get_ref<const std::string&>().empty()) {
                xmp[std::string("Xmp.") + kPatientXmpPrefix + "." + field.xmpName] =
                    value->get<std::string>();
            }
        }
        return Outcome<Exiv2::XmpData>::success(xmp);
    });
}

} // namespace

std::string resultFilePath(const std::string& inputPath) {
    const std::string::size_type slash = inputPath.find_last_of("/\\");
    const std::string::size_type nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::string::size_type dot = inputPath.rfind('.');
    const std::string stem =
        dot == std::string::npos || dot < nameStart ? inputPath : inputPath.substr(0, dot);
    return stem + "_detect.jpg";
}

Outcome<bool> writeResultFile(const std::string& path, const cv::Mat& rgbImage,
                              const Json& metadata, const Json& patient,
                              const std::string& captureDate, std::optional<double> pixelsPerCm,
                              const std::vector<std::string>& outlineMethods) {
    auto xmp = patientXmp(patient, pixelsPerCm);
    if (!xmp.ok()) {
        return Outcome<bool>::failure(xmp.error);
    }
    if (!outlineMethods.empty()) {
        std::string words;
        for (const std::string& method : outlineMethods) {
            words += (words.empty() ? "" : " ") + method;
        }
        const auto added = withExiv2<bool>("the outline methods could not be written", [&] {
            (*xmp.value)[std::string("Xmp.") + kResultXmpPrefix + "." + kOutlineMethodsXmpName] =
                words;
            return Outcome<bool>::success(true);
        });
        if (!added.ok()) {
            return Outcome<bool>::failure(added.error);
        }
    }
    const auto jpeg = encodeTrueColourJpeg(rgbImage, 95);
    if (!jpeg.ok()) {
        return Outcome<bool>::failure(jpeg.error);
    }
    const std::vector<uchar>& encoded = *jpeg.value;
    const auto scan = jpegSegment(encoded, kJpegSos);
    if (!scan) {
        return Outcome<bool>::failure("the encoded image is not a JPEG file");
    }
    const auto header = headerWithExif(encoded, *scan, metadata, *xmp.value, captureDate);
    if (!header.ok()) {
        return Outcome<bool>::failure(header.error);
    }
    const std::string_view tail(reinterpret_cast<const char*>(encoded.data() + *scan),
                                encoded.size() - *scan);
    return replaceFileDurably(path, {*header.value, tail});
}

} // namespace vardeen
