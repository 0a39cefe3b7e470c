#include "service/ResultFile.h"

#include "service/JpegStrips.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QString>

#include <exiv2/exiv2.hpp>

#include <cstring>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

namespace vardeen {
namespace {

// The character code that opens a UserComment in UTF-16: "UNICODE" and one zero byte.
constexpr char kUnicodeCode[8] = {'U', 'N', 'I', 'C', 'O', 'D', 'E', '\0'};
constexpr const char* kUserCommentKey = "Exif.Photo.UserComment";

// Every Exiv2 call of the program goes through here: Exiv2 reports failures by
// exceptions and writes warnings to standard error, and neither may reach the caller.
template <typename T, typename Fn> Outcome<T> withExiv2(const std::string& what, Fn&& fn) {
    static const bool muted = [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        return true;
    }();
    (void)muted;
    try {
        return fn();
    } catch (const Exiv2::AnyError& error) {
        return Outcome<T>::failure(what + ": " + error.what());
    } catch (const std::exception& error) {
        return Outcome<T>::failure(what + ": " + error.what());
    }
}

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

// UTF-16 big-endian to UTF-8; a lone or misplaced surrogate is no text.
Outcome<std::string> decodeUtf16Be(const std::string& bytes) {
    if (bytes.size() % 2 != 0) {
        return Outcome<std::string>::failure("the UserComment has an odd number of text bytes");
    }
    std::string out;
    out.reserve(bytes.size() / 2);
    const auto unitAt = [&bytes](std::size_t i) {
        return static_cast<char32_t>((static_cast<unsigned char>(bytes[i]) << 8) |
                                     static_cast<unsigned char>(bytes[i + 1]));
    };
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        char32_t code = unitAt(i);
        if (code >= 0xdc00 && code <= 0xdfff) {
            return Outcome<std::string>::failure("the UserComment is not valid UTF-16");
        }
        if (code >= 0xd800 && code <= 0xdbff) {
            const char32_t low = i + 3 < bytes.size() ? unitAt(i + 2) : 0;
            if (low < 0xdc00 || low > 0xdfff) {
                return Outcome<std::string>::failure("the UserComment is not valid UTF-16");
            }
            code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
            i += 2;
        }
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xc0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3f));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xe0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (code & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (code & 0x3f));
        }
    }
    return Outcome<std::string>::success(std::move(out));
}

// The JPEG's header segments with the one Exif block added, to be followed by the scan.
// Exiv2 sees only the header (closed by an end-of-image marker), so the megabytes of a
// large image are never copied through it.
Outcome<std::string> headerWithExif(const std::vector<uchar>& jpeg, std::size_t scan,
                                    const Json& metadata) {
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
        image->setExifData(exif);
        image->setByteOrder(Exiv2::bigEndian);
        image->writeMetadata();
        Exiv2::BasicIo& io = image->io();
        io.seek(0, Exiv2::BasicIo::beg);
        const Exiv2::DataBuf buffer = io.read(static_cast<long>(io.size()));
        std::string written(reinterpret_cast<const char*>(buffer.pData_), buffer.size_);
        if (written.size() < 4 || written.compare(written.size() - 2, 2, "\xff\xd9") != 0) {
            return Outcome<std::string>::failure("the Exif block could not be written");
        }
        written.resize(written.size() - 2);
        return Outcome<std::string>::success(std::move(written));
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
                              const Json& metadata) {
    const auto jpeg = encodeTrueColourJpeg(rgbImage, 95);
    if (!jpeg.ok()) {
        return Outcome<bool>::failure(jpeg.error);
    }
    const std::vector<uchar>& encoded = *jpeg.value;
    const auto scan = jpegSegment(encoded, kJpegSos);
    if (!scan) {
        return Outcome<bool>::failure("the encoded image is not a JPEG file");
    }
    const auto header = headerWithExif(encoded, *scan, metadata);
    if (!header.ok()) {
        return Outcome<bool>::failure(header.error);
    }
    const QString target = QFile::decodeName(QByteArray::fromStdString(path));
    // The bytes go to a temporary file beside the target, which replaces the target only
    // once it is complete; the folder must be writable for that.
    QSaveFile file(target);
    const std::string& head = *header.value;
    const auto tail = reinterpret_cast<const char*>(encoded.data() + *scan);
    const auto tailSize = static_cast<qint64>(encoded.size() - *scan);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(head.data(), static_cast<qint64>(head.size())) !=
            static_cast<qint64>(head.size()) ||
        file.write(tail, tailSize) != tailSize || !file.commit()) {
        const std::string why = file.errorString().toStdString();
        file.cancelWriting();
        return Outcome<bool>::failure("the file " + QDir::toNativeSeparators(target).toStdString() +
                                      " could not be written (" + why + ")");
    }
    return Outcome<bool>::success(true);
}

Outcome<Json> readResultMetadata(const std::string& path) {
    const QFileInfo info(QFile::decodeName(QByteArray::fromStdString(path)));
    if (!info.exists()) {
        return Outcome<Json>::failure("the file does not exist");
    }
    if (!info.isFile()) {
        return Outcome<Json>::failure("not a file");
    }
    const auto raw = withExiv2<std::string>("not a readable image", [&] {
        auto image = Exiv2::ImageFactory::open(path);
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        if (exif.empty()) {
            return Outcome<std::string>::failure("no Exif data");
        }
        const auto it = exif.findKey(Exiv2::ExifKey(kUserCommentKey));
        if (it == exif.end()) {
            return Outcome<std::string>::failure("no UserComment in the Exif data");
        }
        const Exiv2::Value& value = it->value();
        // A comment value keeps the bytes as stored; its copy() would convert them.
        if (const auto* text = dynamic_cast<const Exiv2::StringValueBase*>(&value)) {
            return Outcome<std::string>::success(text->value_);
        }
        std::string bytes(static_cast<std::size_t>(value.size()), '\0');
        value.copy(reinterpret_cast<Exiv2::byte*>(bytes.data()), Exiv2::bigEndian);
        return Outcome<std::string>::success(std::move(bytes));
    });
    if (!raw.ok()) {
        return Outcome<Json>::failure(raw.error);
    }
    const std::string& bytes = *raw.value;
    if (bytes.size() < sizeof kUnicodeCode ||
        std::memcmp(bytes.data(), kUnicodeCode, sizeof kUnicodeCode) != 0) {
        return Outcome<Json>::failure("the UserComment is not in the Unicode character code");
    }
    const auto text = decodeUtf16Be(bytes.substr(sizeof kUnicodeCode));
    if (!text.ok()) {
        return Outcome<Json>::failure(text.error);
    }
    auto parsed = parseJson(*text.value);
    if (!parsed.ok()) {
        return Outcome<Json>::failure("the UserComment is not JSON: " + parsed.error);
    }
    return parsed;
}

} // namespace vardeen
