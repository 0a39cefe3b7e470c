#pragma once

#include "service/Json.h"
#include "service/Outcome.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace vardeen {

// An analysis reply checked whole before the workspace takes any of it, so a reply that
// is incomplete or malformed changes nothing.
struct AnalysisReply {
    // The result metadata: "orientation", "imgcreate" and "wound", in this order.
    Json exif;
    // The reply's "wound" list, possibly empty.
    Json wounds;
    // The decoded reply image, red-green-blue(-alpha).
    cv::Mat image;
    // The analysis report in the category's wording; empty for an empty list.
    std::vector<std::string> report;
};

// Checks a reply to either analysis request: a JSON object whose "data" object holds a
// numeric "orientation", a text "imgcreate", a "wound" list whose entries carry what the
// report reads, and an "image" that decodes. A failed request, any missing or malformed
// member, or a figure beyond the bounds of service/FigureBounds.h is a failure whose text
// says what was wrong; a reply without "data" that gives its own "error" reason fails
// with that reason. A reply image of more than `maxImagePixels` is refused before it is
// decoded.
Outcome<AnalysisReply> readAnalysisReply(const Outcome<Json>& reply, const std::string& category,
                                         std::uint64_t maxImagePixels);

} // namespace vardeen
