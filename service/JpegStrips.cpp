#include "service/JpegStrips.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

namespace vardeen {
namespace {

// Rows of one strip: few enough that a strip's converted pixels stay in the cache (a fresh
// buffer for a whole 6000 x 4000 image costs more to map than converting it), enough that
// the encoder's start-up per strip does not count.
constexpr int kStripRows = 128;
// A restart interval is a 16-bit count of MCUs.
constexpr long kMaxInterval = 65535;
// The encoder's largest side.
constexpr int kMaxSide = 65500;

constexpr uchar kSof0 = 0xc0;
constexpr uchar kDri = 0xdd;
constexpr uchar kRst0 = 0xd0;
constexpr uchar kEoi = 0xd9;

std::size_t segmentLength(const std::vector<uchar>& jpeg, std::size_t at) {
    return std::size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
}

// The encoder's default layout has an MCU of 16 x 16 pixels for colour (chroma halved both
// ways) and of one 8 x 8 block for grey; the joined file is checked against the layout the
// encoder really wrote.
struct Plan {
    int stripRows = 0;
    int strips = 1;
    long interval = 0; // MCUs in a strip
};

Plan planStrips(const cv::Mat& image) {
    const int mcu = image.channels() == 1 ? 8 : 16;
    const long mcusPerRow = (image.cols + mcu - 1) / mcu;
    Plan plan;
    plan.stripRows = int(std::min<long>(kStripRows, kMaxInterval / mcusPerRow * mcu / 16 * 16));
    if (plan.stripRows < 16 || image.rows <= plan.stripRows) {
        plan.stripRows = image.rows;
        return plan;
    }
    plan.strips = (image.rows + plan.stripRows - 1) / plan.stripRows;
    plan.interval = mcusPerRow * (plan.stripRows / mcu);
    return plan;
}

// Rows [from, to) of the image as the encoder takes them: blue-green-red, or grey as it is.
// Colour rows are converted into `scratch`, which is reused from strip to strip.
cv::Mat encoderRows(const cv::Mat& image, int from, int to, cv::Mat& scratch) {
    const cv::Mat rows = image.rowRange(from, to);
    if (image.channels() == 1) {
        return rows;
    }
    if (scratch.rows < rows.rows || scratch.cols != rows.cols) {
        scratch.create(rows.rows, rows.cols, CV_8UC3);
    }
    cv::Mat bgr = scratch.rowRange(0, rows.rows);
    cv::cvtColor(rows, bgr, image.channels() == 4 ? cv::COLOR_RGBA2BGR : cv::COLOR_RGB2BGR);
    return bgr;
}

// Rows [from, to) of the image as a JPEG file; `interval` MCUs to a restart interval, or
// none when 0.
Outcome<std::vector<uchar>> encodeRows(const cv::Mat& image, int from, int to, cv::Mat& scratch,
                                       int quality, long interval) {
    using Result = Outcome<std::vector<uchar>>;
    std::vector<int> params{cv::IMWRITE_JPEG_QUALITY, quality};
    if (interval > 0) {
        params.insert(params.end(), {cv::IMWRITE_JPEG_RST_INTERVAL, int(interval)});
    }
    try {
        std::vector<uchar> jpeg;
        if (!cv::imencode(".jpg", encoderRows(image, from, to, scratch), jpeg, params)) {
            return Result::failure("the image could not be encoded as JPEG");
        }
        return Result::success(std::move(jpeg));
    } catch (const std::exception& error) {
        return Result::failure(std::string("the image could not be encoded as JPEG (") +
                               error.what() + ")");
    }
}

// One strip's file: its header (up to the compressed data) and where the data lies.
struct Piece {
    std::size_t dataStart = 0;
    std::size_t dataEnd = 0; // before the end-of-image marker
    std::size_t sof = 0;
};

std::optional<Piece> pieceOf(const std::vector<uchar>& jpeg) {
    const auto sos = jpegSegment(jpeg, kJpegSos);
    const auto sof = jpegSegment(jpeg, kSof0);
    if (!sos || !sof || jpeg.size() < *sos + 6 || jpeg[jpeg.size() - 2] != 0xff ||
        jpeg.back() != kEoi) {
        return std::nullopt;
    }
    const std::size_t dataStart = *sos + 2 + segmentLength(jpeg, *sos);
    if (dataStart > jpeg.size() - 2) {
        return std::nullopt;
    }
    return Piece{dataStart, jpeg.size() - 2, *sof};
}

// A strip's header with the frame height set to the whole image's.
std::vector<uchar> headerFor(const std::vector<uchar>& jpeg, const Piece& piece, int rows) {
    std::vector<uchar> header(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(piece.dataStart));
    header[piece.sof + 5] = uchar(rows >> 8);
    header[piece.sof + 6] = uchar(rows & 0xff);
    return header;
}

// Whether the encoder's frame holds strips of `plan` as exactly one restart interval each.
bool layoutMatches(const std::vector<uchar>& jpeg, const Piece& piece, const cv::Mat& image,
                   const Plan& plan) {
    const std::size_t sof = piece.sof;
    if (segmentLength(jpeg, sof) < 8) {
        return false;
    }
    const int components = jpeg[sof + 9];
    if (components < 1 || segmentLength(jpeg, sof) != std::size_t(8 + 3 * components)) {
        return false;
    }
    int hMax = 1;
    int vMax = 1;
    for (int c = 0; c < components; ++c) {
        const uchar sampling = jpeg[sof + 11 + 3 * std::size_t(c)];
        hMax = std::max(hMax, sampling >> 4);
        vMax = std::max(vMax, sampling & 0x0f);
    }
    const int mcuWidth = components == 1 ? 8 : 8 * hMax;
    const int mcuHeight = components == 1 ? 8 : 8 * vMax;
    const auto dri = jpegSegment(jpeg, kDri);
    return plan.stripRows % mcuHeight == 0 &&
           plan.interval ==
               long((image.cols + mcuWidth - 1) / mcuWidth) * (plan.stripRows / mcuHeight) &&
           dri && segmentLength(jpeg, *dri) == 4 &&
           long(segmentLength(jpeg, *dri + 2)) == plan.interval;
}

// The strips' files as one: the first header, then each strip's compressed data closed by
// the next restart marker, then the end of the image. Empty when the strips do not fit.
std::vector<uchar> join(const std::vector<std::vector<uchar>>& strips, const cv::Mat& image,
                        const Plan& plan) {
    const auto first = pieceOf(strips.front());
    if (!first || !layoutMatches(strips.front(), *first, image, plan)) {
        return {};
    }
    std::vector<uchar> joined = headerFor(strips.front(), *first, image.rows);
    std::vector<Piece> pieces;
    std::size_t size = joined.size() + 2;
    for (const std::vector<uchar>& strip : strips) {
        const auto piece = pieceOf(strip);
        if (!piece || headerFor(strip, *piece, image.rows) != joined) {
            return {};
        }
        pieces.push_back(*piece);
        size += piece->dataEnd - piece->dataStart + 2;
    }
    joined.reserve(size);
    for (std::size_t i = 0; i < strips.size(); ++i) {
        const auto data = strips[i].begin();
        joined.insert(joined.end(), data + std::ptrdiff_t(pieces[i].dataStart),
                      data + std::ptrdiff_t(pieces[i].dataEnd));
        const bool last = i + 1 == strips.size();
        joined.insert(joined.end(), {0xff, last ? kEoi : uchar(kRst0 + i % 8)});
    }
    return joined;
}

} // namespace

std::optional<std::size_t> jpegSegment(const std::vector<uchar>& jpeg, uchar marker) {
    if (jpeg.size() < 4 || jpeg[0] != 0xff || jpeg[1] != 0xd8) {
        return std::nullopt;
    }
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xff) {
        if (jpeg[at + 1] == marker) {
            return at;
        }
        if (jpeg[at + 1] == kJpegSos) {
            return std::nullopt;
        }
        at += 2 + segmentLength(jpeg, at);
    }
    return std::nullopt;
}

Outcome<std::vector<uchar>> encodeTrueColourJpeg(const cv::Mat& image, int quality) {
    using Result = Outcome<std::vector<uchar>>;
    if (image.empty() || image.depth() != CV_8U) {
        return Result::failure("there is no 8-bit image to save");
    }
    if (image.channels() != 1 && image.channels() != 3 && image.channels() != 4) {
        return Result::failure("the image has an unexpected number of channels");
    }
    if (image.rows > kMaxSide || image.cols > kMaxSide) {
        return Result::failure("the image is too large for a JPEG file");
    }
    const Plan plan = planStrips(image);
    std::vector<Result> strips(std::size_t(plan.strips), Result::failure("not encoded"));
    cv::parallel_for_(
        cv::Range(0, plan.strips),
        [&](const cv::Range& range) {
            cv::Mat scratch;
            for (int s = range.start; s < range.end; ++s) {
                const int from = s * plan.stripRows;
                const int to = std::min(image.rows, from + plan.stripRows);
                strips[std::size_t(s)] =
                    encodeRows(image, from, to, scratch, quality, plan.interval);
            }
        },
        cv::getNumThreads());
    std::vector<std::vector<uchar>> files;
    for (Result& strip : strips) {
        if (!strip.ok()) {
            return strip;
        }
        files.push_back(std::move(*strip.value));
    }
    if (plan.strips == 1) {
        return Result::success(std::move(files.front()));
    }
    std::vector<uchar> joined = join(files, image, plan);
    if (joined.empty()) {
        // The encoder laid its frame out otherwise than planned: encode the image whole.
        cv::Mat scratch;
        return encodeRows(image, 0, image.rows, scratch, quality, 0);
    }
    return Result::success(std::move(joined));
}

} // namespace vardeen
