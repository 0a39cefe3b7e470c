#include "service/ImageCodec.h"

#include "service/DecodeFault.h"
#include "service/ImageHeader.h"

#include <QByteArray>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace vardeen {
namespace {

// The one place where OpenCV's exceptions become failure texts.
template <typename T, typename Work> Outcome<T> guardedOpenCv(const char* doing, Work&& work) {
    try {
        return work();
    } catch (const cv::Exception& error) {
        return Outcome<T>::failure(std::string("the image could not be ") + doing + " (" +
                                   error.err + ")");
    } catch (const std::bad_alloc&) {
        return Outcome<T>::failure(std::string("the image could not be ") + doing +
                                   " (not enough memory)");
    }
}

std::string base64Of(const std::vector<uchar>& bytes) {
    const QByteArray encoded = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                                       static_cast<int>(bytes.size()))
                                   .toBase64();
    return std::string(encoded.constData(), static_cast<std::size_t>(encoded.size()));
}

bool startsWith(const QByteArray& bytes, const char* signature, std::size_t length) {
    return static_cast<std::size_t>(bytes.size()) >= length &&
           std::memcmp(bytes.constData(), signature, length) == 0;
}

} // namespace

Outcome<std::vector<uchar>> resizedPng(const cv::Mat& bgr, int width, int height) {
    using Result = Outcome<std::vector<uchar>>;
    return guardedOpenCv<std::vector<uchar>>("encoded as PNG", [&]() -> Result {
        if (bgr.empty() || width <= 0 || height <= 0) {
            return Result::failure("there is no image to send");
        }
        cv::Mat resized;
        cv::resize(bgr, resized, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
        std::vector<uchar> png;
        if (!cv::imencode(".png", resized, png)) {
            return Result::failure("the image could not be encoded as PNG");
        }
        return Result::success(std::move(png));
    });
}

Outcome<std::vector<uchar>> jpegFile(const cv::Mat& bgr) {
    using Result = Outcome<std::vector<uchar>>;
    return guardedOpenCv<std::vector<uchar>>("encoded as JPEG", [&]() -> Result {
        if (bgr.empty()) {
            return Result::failure("there is no image to send");
        }
        std::vector<uchar> jpeg;
        if (!cv::imencode(".jpg", bgr, jpeg, {cv::IMWRITE_JPEG_QUALITY, 95})) {
            return Result::failure("the image could not be encoded as JPEG");
        }
        return Result::success(std::move(jpeg));
    });
}

Outcome<std::string> resizedPngBase64(const cv::Mat& bgr, int width, int height) {
    const auto png = resizedPng(bgr, width, height);
    if (!png.ok()) {
        return Outcome<std::string>::failure(png.error);
    }
    return Outcome<std::string>::success(base64Of(*png.value));
}

Outcome<std::string> jpegBase64(const cv::Mat& bgr) {
    const auto jpeg = jpegFile(bgr);
    if (!jpeg.ok()) {
        return Outcome<std::string>::failure(jpeg.error);
    }
    return Outcome<std::string>::success(base64Of(*jpeg.value));
}

std::uint64_t replyPixelBound(int sentWidth, int sentHeight) {
    return 4 * std::uint64_t(std::max(sentWidth, 0)) * std::uint64_t(std::max(sentHeight, 0));
}

Outcome<cv::Mat> decodeReplyImage(std::string_view base64, std::uint64_t maxPixels) {
    // Common encoders break base64 into lines; only ASCII whitespace is dropped, every
    // other stray character still makes the text invalid.
    QByteArray text;
    text.reserve(static_cast<int>(base64.size()));
    for (const char ch : base64) {
        if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r' && ch != '\f' && ch != '\v') {
            text.append(ch);
        }
    }
    if (text.isEmpty()) {
        return Outcome<cv::Mat>::failure("the reply holds no image");
    }
    const auto decoded =
        QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok) {
        return Outcome<cv::Mat>::failure("the reply's image is not valid base64 text");
    }
    const QByteArray& bytes = decoded.decoded;
    // Replies carry PNG or JPEG files; other decoders stay out of reach of outside data.
    if (!startsWith(bytes, "\x89PNG\r\n\x1a\n", 8) && !startsWith(bytes, "\xff\xd8\xff", 3)) {
        return Outcome<cv::Mat>::failure("the reply's image is not a PNG or JPEG file");
    }
    // A few hundred bytes can claim gigapixels; the decoder would allocate and fill them
    // all on the window's thread before anything could say no.
    const auto size = imageFileSize(std::string_view(bytes.constData(), bytes.size()));
    if (!size) {
        return Outcome<cv::Mat>::failure("the reply's image states no valid size");
    }
    if (size->pixels() > maxPixels) {
        return Outcome<cv::Mat>::failure("the reply's image is far larger than expected (" +
                                         std::to_string(size->width) + " x " +
                                         std::to_string(size->height) + " pixels)");
    }
    // A reply image cut short in transit would be shown, and saved, with a grey part.
    if (const auto fault = decodeFault(reinterpret_cast<const unsigned char*>(bytes.constData()),
                                       static_cast<std::size_t>(bytes.size()))) {
        return Outcome<cv::Mat>::failure("the reply's image is damaged (" + *fault + ")");
    }
    return guardedOpenCv<cv::Mat>("decoded", [&]() -> Outcome<cv::Mat> {
        const cv::Mat file(1, bytes.size(), CV_8U, const_cast<char*>(bytes.constData()));
        cv::Mat image = cv::imdecode(file, cv::IMREAD_UNCHANGED);
        if (image.empty()) {
            return Outcome<cv::Mat>::failure("the reply's image could not be decoded");
        }
        if (image.depth() == CV_16U) {
            image.convertTo(image, CV_8U, 1.0 / 257.0);
        } else if (image.depth() != CV_8U) {
            return Outcome<cv::Mat>::failure("the reply's image has an unsupported sample type");
        }
        cv::Mat rgb;
        switch (image.channels()) {
        case 1:
            cv::cvtColor(image, rgb, cv::COLOR_GRAY2RGB);
            break;
        case 3:
            cv::cvtColor(image, rgb, cv::COLOR_BGR2RGB);
            break;
        case 4:
            cv::cvtColor(image, rgb, cv::COLOR_BGRA2RGBA);
            break;
        default:
            return Outcome<cv::Mat>::failure(
                "the reply's image has an unsupported number of channels");
        }
        return Outcome<cv::Mat>::success(std::move(rgb));
    });
}

} // namespace vardeen
