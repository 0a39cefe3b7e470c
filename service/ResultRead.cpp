// Reading the result stored in a result image file. It needs only Exiv2 and the JSON
// reader, so the command-line reader links it without the client's image and GUI
// libraries.
#include "service/ResultRead.h"

#include "service/Exiv2Call.h"
#include "service/FigureBounds.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <utility>

#include <sys/stat.h>

namespace vardeen {
namespace {

// All segments before the scan together: far more than any Exif, XMP and ICC data.
constexpr std::size_t kMaxJpegHeaderBytes = 8u * 1024u * 1024u;

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// The JPEG's segments up to its scan, closed by an end-of-image marker so that Exiv2
// reads them as a whole file: the pixels, however many megabytes, are never read, and a
// file whose markers break off fails at once instead of being scanned byte by byte.
Outcome<std::string> readJpegHeader(std::FILE* file) {
    using Result = Outcome<std::string>;
    // The caller has already consumed the two start bytes, so they are put back here and the
    // stream stands at the first marker.
    std::string header = "\xff\xd8";
    // Fill bytes are read but not kept; they count against the cap all the same.
    std::size_t fill = 0;
    for (;;) {
        int byte = std::fgetc(file);
        // End of file also lands here, because EOF is not 0xff.
        if (byte != 0xff) {
            return Result::failure("not a readable image: the JPEG segments break off");
        }
        while (byte == 0xff) { // fill bytes may stand before a marker
            byte = std::fgetc(file);
            if (++fill > kMaxJpegHeaderBytes) {
                return Result::failure("not a readable image: the JPEG segments are malformed");
            }
        }
        // A zero after 0xff is a stuffed data byte, which belongs only inside a scan, and 0xd8
        // would start a second image.
        if (byte == EOF || byte == 0x00 || byte == 0xd8) {
            return Result::failure("not a readable image: the JPEG segments break off");
        }
        // Scan start or end of image: the marker itself is not kept, since the end marker appended
        // after the loop closes the header.
        if (byte == 0xda || byte == 0xd9) {
            break;
        }
        header += '\xff';
        header += static_cast<char>(byte);
        // 0x01 and the restart markers 0xd0 to 0xd7 carry no length field, so reading one would
        // swallow the next marker.
        if (byte == 0x01 || (byte >= 0xd0 && byte <= 0xd7)) {
            // Markers without a length: only their two bytes, but as many as a file holds.
            if (header.size() + fill > kMaxJpegHeaderBytes) {
                return Result::failure("not a readable image: the JPEG segments are malformed");
            }
            continue;
        }
        unsigned char size[2];
        if (std::fread(size, 1, 2, file) != 2) {
            return Result::failure("not a readable image: the JPEG segments break off");
        }
        // The length is big-endian and counts its own two bytes: 0x01 0x10 gives 272, so 270
        // payload bytes follow.
        const std::size_t length = std::size_t(size[0]) << 8 | size[1];
        // A length below 2 would make length - 2 wrap around to a huge size. The cap is tested
        // before the resize, so a file cannot force a larger allocation.
        if (length < 2 || header.size() + fill + length > kMaxJpegHeaderBytes) {
            return Result::failure("not a readable image: the JPEG segments are malformed");
        }
        header.append(reinterpret_cast<const char*>(size), 2);
        const std::size_t at = header.size();
        header.resize(at + length - 2);
        // A length of exactly 2 is a valid empty segment: nothing is asked for and nothing is
        // read.
        if (std::fread(header.data() + at, 1, length - 2, file) != length - 2) {
            return Result::failure("not a readable image: the JPEG segments break off");
        }
    }
    header += "\xff\xd9";
    return Result::success(std::move(header));
}

// The bytes Exiv2 is given: the header of a JPEG, or a small file of another kind whole.
Outcome<std::string> readMetadataBytes(const std::string& path, std::uint64_t size) {
    using Result = Outcome<std::string>;
    const File file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) {
        return Result::failure("the file could not be opened");
    }
    unsigned char start[2] = {0, 0};
    const std::size_t got = std::fread(start, 1, 2, file.get());
    // The kind is told by the start bytes, not by the file name. The stream is left just behind
    // them, where readJpegHeader expects it.
    if (got == 2 && start[0] == 0xff && start[1] == 0xd8) {
        return readJpegHeader(file.get());
    }
    // Tested before the buffer is sized, because from here on the whole file is held in memory.
    if (size > kMaxOtherResultFileBytes) {
        return Result::failure("not a readable image: too large for a result image");
    }
    // The bytes read for the test are kept, so the stream needs no rewind and only the rest is
    // read.
    std::string bytes(reinterpret_cast<const char*>(start), got);
    bytes.resize(static_cast<std::size_t>(size));
    const std::size_t rest = bytes.size() - got;
    if (std::fread(bytes.data() + got, 1, rest, file.get()) != rest) {
        return Result::failure("the file could not be read");
    }
    return Result::success(std::move(bytes));
}

// UTF-16 big-endian to UTF-8; a lone or misplaced surrogate is no text.
Outcome<std::string> decodeUtf16Be(const std::string& bytes) {
    // Refusing odd sizes here is what lets unitAt read bytes[i + 1] for every even i below the
    // size.
    if (bytes.size() % 2 != 0) {
        return Outcome<std::string>::failure("the UserComment has an odd number of text bytes");
    }
    std::string out;
    out.reserve(bytes.size() / 2);
    const auto unitAt = [&bytes](std::size_t i) {
        // The casts to unsigned char stop a byte of 0x80 or more from being sign-extended into the
        // upper bits.
        return static_cast<char32_t>((static_cast<unsigned char>(bytes[i]) << 8) |
                                     static_cast<unsigned char>(bytes[i + 1]));
    };
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        char32_t code = unitAt(i);
        // A low surrogate is valid only as the second half of a pair, and those are consumed
        // below, so one met here is misplaced.
        if (code >= 0xdc00 && code <= 0xdfff) {
            return Outcome<std::string>::failure("the UserComment is not valid UTF-16");
        }
        if (code >= 0xd800 && code <= 0xdbff) {
            // A high surrogate at the very end has no partner; the 0 used instead fails the range
            // test that follows.
            const char32_t low = i + 3 < bytes.size() ? unitAt(i + 2) : 0;
            if (low < 0xdc00 || low > 0xdfff) {
                return Outcome<std::string>::failure("the UserComment is not valid UTF-16");
            }
            // Each half gives ten bits: 0xd83d 0xde00 becomes 0x10000 + (0x3d << 10) + 0x200 =
            // 0x1f600.
            code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
            // Together with the loop's own step this passes over all four bytes of the pair.
            i += 2;
        }
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            // Two bytes: 0xe9 becomes 0xc3 0xa9.
            out += static_cast<char>(0xc0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3f));
        } else if (code < 0x10000) {
            // Three bytes: 0x20ac becomes 0xe2 0x82 0xac. Surrogates cannot reach this branch, as
            // they were combined or refused above.
            out += static_cast<char>(0xe0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (code & 0x3f));
        } else {
            // Four bytes: 0x1f600 becomes 0xf0 0x9f 0x98 0x80.
            out += static_cast<char>(0xf0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (code & 0x3f));
        }
    }
    return Outcome<std::string>::success(std::move(out));
}

// The trend, the trajectory and the command-line reader sum and compare what a file
// holds, so a figure beyond sense in it is refused before any of them sees it.
std::optional<std::string> implausibleResult(const Json& metadata) {
    // No value means no objection, so JSON that is not an object passes, having no named figures
    // to check.
    if (!metadata.is_object()) {
        return std::nullopt;
    }
    const auto orientation = metadata.find("orientation");
    // A missing orientation, or one that is not a number, is passed over rather than refused.
    if (orientation != metadata.end() && orientation->is_number()) {
        if (auto why = outOfBounds(orientation->get<double>(), -kMaxOrientationDegrees,
                                   kMaxOrientationDegrees, "the \"orientation\"", "degrees")) {
            return why;
        }
    }
    const auto wounds = metadata.find("wound");
    return wounds == metadata.end() ? std::nullopt : implausibleWounds(*wounds);
}

// A decimal number above zero written whole, in any locale: "94.8", not "94,8" or "inf".
std::optional<double> positiveNumber(const std::string& text) {
    double value = 0.0;
    const char* end = text.data() + text.size();
    // from_chars stops at the first character it cannot use: "94,8" yields 94 with `at` on the
    // comma, so it is not at the end and is refused. Empty text and leading blanks give an error,
    // while "inf" parses and is caught by isfinite.
    const auto [at, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || at != end || !std::isfinite(value) || value <= 0.0) {
        return std::nullopt;
    }
    return value;
}

} // namespace

// Each row ties a JSON key to an XMP property name. readResultFile looks the properties up by the
// second name, so changing one leaves that field unfound in files already saved.
const std::array<PatientField, 11> kPatientXmpFields = {{
    {"Patient ID", "PatientID"},
    {"Visit Date", "VisitDate"},
    {"Wound Type", "WoundType"},
    {"Graft Name", "GraftName"},
    {"Graft Size(sq cm)", "GraftSizeSqCm"},
    {"Wound Depth(cm)", "WoundDepthCm"},
    {"Patient Height(cm)", "PatientHeightCm"},
    {"Patient Age", "PatientAge"},
    {"Patient Weight(kg)", "PatientWeightKg"},
    {"Patient Gender", "PatientGender"},
    {"Patient Ethnicity", "PatientEthnicity"},
}};

void registerPatientXmpNamespace() {
    // The initializer of a function-local static runs once, even when several threads arrive
    // together, so repeated calls cost next to nothing.
    static const bool registered = [] {
        Exiv2::XmpParser::initialize();
        Exiv2::XmpProperties::registerNs(kPatientXmpNamespace, kPatientXmpPrefix);
        return true;
    }();
    (void)registered;
}

void registerResultXmpNamespace() {
    // This has its own static, so the two namespaces can be registered in either order.
    static const bool registered = [] {
        Exiv2::XmpParser::initialize();
        Exiv2::XmpProperties::registerNs(kResultXmpNamespace, kResultXmpPrefix);
        return true;
    }();
    (void)registered;
}

// Works in stages that each end the read on failure: check the path, load the metadata bytes, let
// Exiv2 pick out the fields, then decode the UserComment from UTF-16, parse it as JSON and check
// its figures.
Outcome<ResultFileContent> readResultFile(const std::string& path) {
    using Result = Outcome<ResultFileContent>;
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        return Result::failure("the file does not exist");
    }
    // Tested before the file is opened, since opening a named pipe could block and a directory
    // holds no bytes to read.
    if (!S_ISREG(info.st_mode)) {
        return Result::failure("not a file");
    }
    const auto metadataBytes = readMetadataBytes(path, static_cast<std::uint64_t>(info.st_size));
    if (!metadataBytes.ok()) {
        return Result::failure(metadataBytes.error);
    }
    // The image below is opened on this memory, which must therefore outlive it.
    const std::string& source = *metadataBytes.value;
    // The callback fills these four by reference and returns only the comment bytes. They may be
    // partly filled when it fails, so they are used only after raw has been found good.
    Json patient = Json::object();
    std::string captureDate;
    std::optional<double> pixelsPerCm;
    std::vector<std::string> outlineMethods;
    const auto raw = withExiv2<std::string>("not a readable image", [&] {
        // Both registrations must come before the XmpKey objects below: Exiv2 throws when a key is
        // built with an unknown prefix.
        registerPatientXmpNamespace();
        registerResultXmpNamespace();
        auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(source.data()),
                                               static_cast<long>(source.size()));
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        if (exif.empty()) {
            return Outcome<std::string>::failure("no Exif data");
        }
        // The UserComment is the one entry that is required; everything else read here may be
        // absent.
        const auto it = exif.findKey(Exiv2::ExifKey(kUserCommentKey));
        if (it == exif.end()) {
            return Outcome<std::string>::failure("no UserComment in the Exif data");
        }
        const auto taken = exif.findKey(Exiv2::ExifKey(kCaptureDateKey));
        if (taken != exif.end()) {
            captureDate = taken->toString();
        }
        // The patient fields are an addition: a file without them is read all the same.
        const Exiv2::XmpData& xmp = image->xmpData();
        for (const PatientField& field : kPatientXmpFields) {
            // The first row looks up "Xmp.vardeenPatient.PatientID" and stores it under "Patient
            // ID". Values stay text, numbers such as the age included.
            const auto found = xmp.findKey(
                Exiv2::XmpKey(std::string("Xmp.") + kPatientXmpPrefix + "." + field.xmpName));
            if (found != xmp.end()) {
                patient[field.key] = found->toString();
            }
        }
        // So is the calibration; one that is there must be a positive number.
        const auto calibration = xmp.findKey(
            Exiv2::XmpKey(std::string("Xmp.") + kResultXmpPrefix + "." + kPixelsPerCmXmpName));
        if (calibration != xmp.end()) {
            pixelsPerCm = positiveNumber(calibration->toString());
            // A calibration that is present but unreadable refuses the whole file, so it is not
            // mistaken for a file saved without one.
            if (!pixelsPerCm) {
                return Outcome<std::string>::failure(
                    "the ruler calibration in the XMP packet is not a positive number");
            }
        }
        const auto methods = xmp.findKey(
            Exiv2::XmpKey(std::string("Xmp.") + kResultXmpPrefix + "." + kOutlineMethodsXmpName));
        if (methods != xmp.end()) {
            // Extraction splits at runs of blanks, so "automatic  hand" gives two words and an
            // empty text none. The count is not compared with the number of wounds.
            std::istringstream words(methods->toString());
            for (std::string word; words >> word;) {
                outlineMethods.push_back(word);
            }
        }
        const Exiv2::Value& value = it->value();
        // A comment value keeps the bytes as stored; its copy() would convert them.
        if (const auto* text = dynamic_cast<const Exiv2::StringValueBase*>(&value)) {
            return Outcome<std::string>::success(text->value_);
        }
        // For any other value type the bytes are copied out, with big-endian order asked for; the
        // buffer is sized first because copy() writes straight into it.
        std::string bytes(static_cast<std::size_t>(value.size()), '\0');
        value.copy(reinterpret_cast<Exiv2::byte*>(bytes.data()), Exiv2::bigEndian);
        return Outcome<std::string>::success(std::move(bytes));
    });
    if (!raw.ok()) {
        return Result::failure(raw.error);
    }
    const std::string& bytes = *raw.value;
    // The size is tested first so that memcmp never reads past a short comment.
    if (bytes.size() < sizeof kUnicodeCode ||
        std::memcmp(bytes.data(), kUnicodeCode, sizeof kUnicodeCode) != 0) {
        return Result::failure("the UserComment is not in the Unicode character code");
    }
    // Only the part behind the character code is text.
    const auto text = decodeUtf16Be(bytes.substr(sizeof kUnicodeCode));
    if (!text.ok()) {
        return Result::failure(text.error);
    }
    auto parsed = parseJson(*text.value);
    if (!parsed.ok()) {
        return Result::failure("the UserComment is not JSON: " + parsed.error);
    }
    // Comes last because it needs the parsed JSON; no result leaves this function without passing
    // it.
    if (const auto why = implausibleResult(*parsed.value)) {
        return Result::failure("the result holds figures beyond sense: " + *why);
    }
    // The braces fill ResultFileContent by position, so this order must match the order of its
    // members.
    return Result::success({std::move(*parsed.value), std::move(patient), std::move(captureDate),
                            pixelsPerCm, std::move(outlineMethods)});
}

// Every failure gives an empty string, so a caller cannot tell an unreadable file from a
// photograph without a date.
std::string readCaptureDate(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return {};
    }
    const auto bytes = readMetadataBytes(path, static_cast<std::uint64_t>(info.st_size));
    if (!bytes.ok()) {
        return {};
    }
    const std::string& source = *bytes.value;
    // Unlike readResultFile this asks for no UserComment, so it works on ordinary photographs.
    const auto taken = withExiv2<std::string>("not a readable image", [&] {
        auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(source.data()),
                                               static_cast<long>(source.size()));
        image->readMetadata();
        const auto found = image->exifData().findKey(Exiv2::ExifKey(kCaptureDateKey));
        // A missing date counts as success with empty text, not as an error.
        return Outcome<std::string>::success(found == image->exifData().end() ? std::string()
                                                                              : found->toString());
    });
    return taken.ok() ? *taken.value : std::string();
}

// Runs the full read and keeps one part, so a file refused for its calibration, say, gives no
// metadata here either.
Outcome<Json> readResultMetadata(const std::string& path) {
    auto content = readResultFile(path);
    if (!content.ok()) {
        return Outcome<Json>::failure(content.error);
    }
    return Outcome<Json>::success(std::move(content.value->metadata));
}

} // namespace vardeen
