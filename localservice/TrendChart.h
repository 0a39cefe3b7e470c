#pragma once

#include "service/Json.h"
#include "service/Outcome.h"

#include <opencv2/core.hpp>

#include <optional>

#include <string>
#include <vector>

namespace vardeen {

// One saved result on the trend: its date, the summed surface area of its wounds and the
// patient it names when a trend holds several (empty otherwise).
struct TrendPoint {
    std::string date;
    long day = 0;
    double totalArea = 0.0;
    std::string patient;
};

// Days since 1970-01-01 of a "%m/%d/%Y" date text; nothing when it is not a real date.
std::optional<long> dayOfDateText(const std::string& text);

// The points of a trend request's "exif_data" list in date order (results of one day
// keep their order); a failure names the first element that has no usable date or areas:
// a date outside kFirstResultYear to kLastResultYear, an area or a total that is not
// finite, negative or beyond kMaxAreaSqCm (service/FigureBounds.h).
Outcome<std::vector<TrendPoint>> trendPoints(const Json& exifData);

// Percent change of the total area from the earliest to the latest point, two decimals.
Outcome<double> percentChange(const std::vector<TrendPoint>& points);

// A line chart of the points: axes, date labels (yyyy-mm-dd), the area axis titled in cm2
// and each point labelled with its value, spaced by the days between them. Points that name
// patients get a colour and a marker per patient, lines join a patient's own points only,
// and a legend names each. Blue-green-red, white background.
cv::Mat drawTrendChart(const std::vector<TrendPoint>& points);

} // namespace vardeen
