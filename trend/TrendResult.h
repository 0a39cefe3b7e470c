#pragma once

#include "dialogs/InfoLines.h"
#include "service/Json.h"
#include "service/Outcome.h"

#include <opencv2/core.hpp>

#include <cstdint>

namespace vardeen {

// What the trend window shows of a trend reply: the decoded plot (red-green-blue, or
// with alpha when the file has it) and the line that words the percentage change.
struct TrendResult {
    cv::Mat plot;
    Lines lines;
};

// The most pixels a plot may have: it is shown within 1000 x 1000 pixels, so anything
// beyond a 4096 x 4096 image is no plot worth decoding.
constexpr std::uint64_t kMaxPlotPixels = 4096u * 4096u;

// The service's "change" (percent, the last area against the first) as the trend words
// every change: signed, with its word. A text is shown as the service wrote it; any
// other kind of value is a failure.
Outcome<Lines> trendChangeLines(const Json& change);

// Checks the whole reply before anything is shown, so a malformed reply leaves the window
// as it was: a "data" object with a "plot" that decodes and a "change" number or text; a
// number that is not finite or lies beyond kMinChangePct to kMaxChangePct is refused.
Outcome<TrendResult> readTrendReply(const Json& reply);

} // namespace vardeen
