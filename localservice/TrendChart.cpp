/*
 * Reads a trend request's dated wound results, works out how much the total area changed, and
 * draws the totals as a line chart. trendPoints checks the list and sorts it by day; percentChange
 * and drawTrendChart take the first point as the earliest and the last as the latest, so both
 * depend on that order. Dates travel as whole day counts: dayOfDateText parses the request's text
 * into one, the chart spaces points by their differences, and isoDate turns a count back into a
 * label.
 */
#include "localservice/TrendChart.h"

#include "localservice/AnalysisRequest.h"
#include "service/FigureBounds.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vardeen {
namespace {

// Days from the civil date (proleptic Gregorian) to 1970-01-01.
long daysFromCivil(long year, unsigned month, unsigned day) {
    // Years are counted from March, so a leap day falls at the end of its year and one formula
    // covers the month lengths. 03/01/2024 gives era 5, yearOfEra 24 and dayOfYear 0, hence
    // dayOfEra 8766 and the result 730485 + 8766 - 719468 = 19783.
    year -= month <= 2 ? 1 : 0;
    // Integer division truncates toward zero, so a negative year is moved down first: January of
    // year 0 counts as year -1 and must land in era -1 as year 399.
    const long era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<long>(dayOfEra) - 719468;
}

// Leaves `at` on the first character not taken. Digits beyond maxDigits stay unread, so "123/"
// read as a month stops after 12 and the caller's test for a slash fails. The cap, at most four
// here, also keeps the value from overflowing.
bool readDigits(const std::string& text, std::size_t& at, std::size_t minDigits,
                std::size_t maxDigits, unsigned& value) {
    value = 0;
    std::size_t count = 0;
    while (at < text.size() && count < maxDigits && text[at] >= '0' && text[at] <= '9') {
        value = value * 10 + static_cast<unsigned>(text[at] - '0');
        ++at;
        ++count;
    }
    return count >= minDigits;
}

std::string numberText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// The date of a day count as the chart labels it: yyyy-mm-dd, which reads one way only
// (H. Hinnant's civil_from_days).
std::string isoDate(long days) {
    // The inverse of daysFromCivil, through the same March-based years. Day 19783 becomes 739251,
    // which is era 5 and dayOfEra 8766, then yearOfEra 24 and dayOfYear 0, printed as 2024-03-01.
    days += 719468;
    const long era = (days >= 0 ? days : days - 146096) / 146097;
    const long dayOfEra = days - era * 146097;
    const long yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long shifted = (5 * dayOfYear + 2) / 153;
    const long day = dayOfYear - (153 * shifted + 2) / 5 + 1;
    const long month = shifted < 10 ? shifted + 3 : shifted - 9;
    const long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    char text[64];
    std::snprintf(text, sizeof text, "%04ld-%02ld-%02ld", year, month, day);
    return text;
}

// A patient's series: colour and marker, told apart without colour too.
struct Series {
    cv::Scalar colour;
    enum class Marker { Disc, Square, Triangle, Diamond } marker;
};

// Colours are in blue, green, red order. Patients take the entries in turn, and a fifth starts
// again at the first; a trend with at most one named patient uses the first entry throughout.
const Series kSeries[] = {
    {cv::Scalar(180, 110, 30), Series::Marker::Disc},
    {cv::Scalar(40, 100, 220), Series::Marker::Square},
    {cv::Scalar(60, 150, 40), Series::Marker::Triangle},
    {cv::Scalar(150, 50, 150), Series::Marker::Diamond},
};

// The marker is centred on `at`. Rows grow downward, so the triangle's tip is the corner with the
// smallest y.
void drawMarker(cv::Mat& chart, cv::Point at, const Series& series) {
    const int r = 6;
    switch (series.marker) {
    case Series::Marker::Disc:
        cv::circle(chart, at, r - 1, series.colour, cv::FILLED, cv::LINE_AA);
        return;
    case Series::Marker::Square:
        cv::rectangle(chart, {at.x - r + 1, at.y - r + 1}, {at.x + r - 1, at.y + r - 1},
                      series.colour, cv::FILLED, cv::LINE_AA);
        return;
    case Series::Marker::Triangle: {
        const std::vector<cv::Point> corners{
            {at.x, at.y - r}, {at.x - r, at.y + r - 1}, {at.x + r, at.y + r - 1}};
        cv::fillConvexPoly(chart, corners, series.colour, cv::LINE_AA);
        return;
    }
    case Series::Marker::Diamond: {
        const std::vector<cv::Point> corners{
            {at.x, at.y - r}, {at.x + r, at.y}, {at.x, at.y + r}, {at.x - r, at.y}};
        cv::fillConvexPoly(chart, corners, series.colour, cv::LINE_AA);
        return;
    }
    }
}

// A step of 1, 2 or 5 times a power of ten that splits the range into about five parts.
double niceStep(double range) {
    // The range must be above zero for the logarithm. A range of 55 gives rough 11 and power 10;
    // 10 is too small, so the step is 20. As the step is never below rough, the range spans at
    // most about five of them.
    const double rough = range / 5.0;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (const double factor : {1.0, 2.0, 5.0}) {
        if (factor * power >= rough) {
            return factor * power;
        }
    }
    // Reached when rough exceeds five times the power: a rough of 6 has power 1 and gets a step of
    // 10.
    return 10.0 * power;
}

} // namespace

std::optional<long> dayOfDateText(const std::string& text) {
    std::size_t at = 0;
    unsigned month = 0;
    unsigned day = 0;
    unsigned year = 0;
    // The length is tested before each slash is looked up, and the year must end the text, so
    // trailing characters are refused. Single-digit months and days pass: 3/1/2024 reads the same
    // as 03/01/2024.
    if (!readDigits(text, at, 1, 2, month) || at >= text.size() || text[at++] != '/' ||
        !readDigits(text, at, 1, 2, day) || at >= text.size() || text[at++] != '/' ||
        !readDigits(text, at, 4, 4, year) || at != text.size()) {
        return std::nullopt;
    }
    // February is listed with 29 days; the 29th of a common year is refused by the separate test
    // below.
    static const unsigned monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month's range is tested first because the month then indexes monthDays.
    if (month < 1 || month > 12 || day < 1 || day > monthDays[month - 1] ||
        (month == 2 && day == 29 && !leap)) {
        return std::nullopt;
    }
    return daysFromCivil(year, month, day);
}

Outcome<std::vector<TrendPoint>> trendPoints(const Json& exifData) {
    using Result = Outcome<std::vector<TrendPoint>>;
    // An empty list fails as well, so a successful result holds at least one point.
    if (!exifData.is_array() || exifData.empty()) {
        return Result::failure("The trend request lists no results.");
    }
    std::vector<TrendPoint> points;
    for (std::size_t i = 0; i < exifData.size(); ++i) {
        const Json& result = exifData[i];
        const std::string which = "Result " + std::to_string(i + 1);
        if (!result.is_object()) {
            return Result::failure(which + " is not an object.");
        }
        const auto date = result.find("imgcreate");
        const auto day = date != result.end() && date->is_string()
                             ? dayOfDateText(date->get<std::string>())
                             : std::nullopt;
        if (!day) {
            return Result::failure(which + " has no date in the form mm/dd/yyyy.");
        }
        // Both limits are computed once, on the first readable date. The dereference relies on the
        // two constants being four-digit years, as any other length parses to nothing.
        static const long firstDay = *dayOfDateText("01/01/" + std::to_string(kFirstResultYear));
        static const long lastDay = *dayOfDateText("12/31/" + std::to_string(kLastResultYear));
        if (*day < firstDay || *day > lastDay) {
            return Result::failure(which + "'s date " + date->get<std::string>() +
                                   " lies outside the years " + std::to_string(kFirstResultYear) +
                                   " to " + std::to_string(kLastResultYear) + ".");
        }
        const auto wounds = result.find("wound");
        if (wounds == result.end() || !wounds->is_array()) {
            return Result::failure(which + " has no list of wounds.");
        }
        double total = 0.0;
        // An empty list of wounds is accepted and leaves the total at 0.
        for (const Json& wound : *wounds) {
            const auto area = wound.is_object() ? wound.find("surface_area") : wound.end();
            if (!wound.is_object() || area == wound.end() || !area->is_number()) {
                return Result::failure(which + " has a wound without a usable surface area.");
            }
            // Refused here, a figure beyond sense cannot make the total infinite and the
            // change null.
            if (const auto why = outOfBounds(area->get<double>(), 0.0, kMaxAreaSqCm,
                                             which + " has a wound whose surface area", "sq cm")) {
                return Result::failure(*why + ".");
            }
            total += area->get<double>();
        }
        // Areas that each pass can still add up to more than the limit, so the sum is tested too.
        if (const auto why =
                outOfBounds(total, 0.0, kMaxAreaSqCm, which + "'s total wound area", "sq cm")) {
            return Result::failure(*why + ".");
        }
        // A mixed trend names each result's patient; one of a single patient names none.
        const auto patient = result.find("Patient ID");
        points.push_back({date->get<std::string>(), *day, total,
                          patient != result.end() && patient->is_string()
                              ? patient->get<std::string>()
                              : std::string()});
    }
    std::stable_sort(points.begin(), points.end(),
                     [](const TrendPoint& a, const TrendPoint& b) { return a.day < b.day; });
    return Result::success(std::move(points));
}

Outcome<double> percentChange(const std::vector<TrendPoint>& points) {
    if (points.empty()) {
        return Outcome<double>::failure("The trend request lists no results.");
    }
    const double first = points.front().totalArea;
    // The first total is the divisor, so zero is refused here. A last total of 0 is accepted and
    // gives -100.
    if (first <= 0.0) {
        return Outcome<double>::failure("The earliest result has a total wound area of 0 cm2, "
                                        "so no percentage change can be computed.");
    }
    // A fall from 12.5 to 10 gives -20; a single point is compared with itself and gives 0.
    return Outcome<double>::success(roundTo((points.back().totalArea - first) / first * 100.0, 2));
}

cv::Mat drawTrendChart(const std::vector<TrendPoint>& points) {
    // The patients in the order they first appear, each with its series.
    std::vector<std::string> patients;
    // A patient's place in this list selects the colour and marker for the points, the line and
    // the legend alike. Unnamed results are not entered.
    for (const auto& point : points) {
        if (!point.patient.empty() &&
            std::find(patients.begin(), patients.end(), point.patient) == patients.end()) {
            patients.push_back(point.patient);
        }
    }
    const int width = 1000;
    const int left = 100;
    const int right = 40;
    // The legend has a line per patient above the plot.
    const int legendLines = patients.size() > 1 ? static_cast<int>(patients.size()) : 0;
    // The top margin and the height grow by the same amount, so the plot keeps its 450 rows. Three
    // patients give a top of 126 and a height of 666, and 666 - 126 - 90 = 450.
    const int top = 60 + 22 * legendLines;
    const int height = 600 + 22 * legendLines;
    const int bottom = 90;
    const cv::Scalar ink(40, 40, 40);
    const cv::Scalar grid(225, 225, 225);
    const int font = cv::FONT_HERSHEY_SIMPLEX;
    cv::Mat chart(height, width, CV_8UC3, cv::Scalar(255, 255, 255));

    double maxArea = 0.0;
    for (const auto& point : points) {
        maxArea = std::max(maxArea, point.totalArea);
    }
    // The extra tenth leaves room above the highest point for its value. A maximum of 50 gives a
    // range of 55, a step of 20 and a topValue of 60. When all totals are 0 the range is 1, which
    // keeps niceStep's logarithm and yOf's division valid.
    const double step = niceStep(maxArea > 0.0 ? maxArea * 1.1 : 1.0);
    const double topValue = std::ceil((maxArea > 0.0 ? maxArea * 1.1 : 1.0) / step) * step;
    const int plotWidth = width - left - right;
    const int plotHeight = height - top - bottom;
    // Subtracted from the plot's bottom row because rows grow downward: with a topValue of 60, an
    // area of 30 lies 225 rows above the axis.
    const auto yOf = [&](double value) {
        return top + plotHeight - static_cast<int>(std::lround(value / topValue * plotHeight));
    };
    // Points stand at their dates: a gap of three weeks is half again one of two.
    const long firstDay = points.empty() ? 0 : points.front().day;
    const long spanDays = points.empty() ? 0 : points.back().day - firstDay;
    const auto xOf = [&](std::size_t index) {
        // With a single date there is no span to divide by, so the points stand in the middle of
        // the plot.
        if (spanDays == 0) {
            return left + plotWidth / 2;
        }
        // The inset keeps the first and last points, with their labels, off the plot's ends. For
        // days 0, 14 and 35 the columns are 140, 140 + 312 = 452 and 920.
        const int inset = 40;
        return left + inset +
               static_cast<int>(std::lround(double(points[index].day - firstDay) *
                                            (plotWidth - 2 * inset) / double(spanDays)));
    };
    const std::size_t seriesCount = sizeof kSeries / sizeof kSeries[0];
    // Beside named patients, a result that names none stands apart in grey.
    static const Series unnamed{cv::Scalar(140, 140, 140), Series::Marker::Disc};
    const auto seriesOf = [&](const TrendPoint& point) -> const Series& {
        const auto at = std::find(patients.begin(), patients.end(), point.patient);
        if (at == patients.end()) {
            return patients.size() <= 1 ? kSeries[0] : unnamed;
        }
        return kSeries[std::size_t(at - patients.begin()) % seriesCount];
    };

    // Repeated addition can leave the last value slightly above topValue. The half step of slack
    // still admits that grid line, but not one beyond it.
    for (double value = 0.0; value <= topValue + step / 2; value += step) {
        const int y = yOf(value);
        cv::line(chart, {left, y}, {width - right, y}, grid, 1, cv::LINE_AA);
        const std::string label = numberText(value);
        int baseline = 0;
        const cv::Size size = cv::getTextSize(label, font, 0.45, 1, &baseline);
        // putText takes the left end of the baseline, so the label is shifted by its own size to
        // end 10 pixels before the axis and sit centred on its grid line.
        cv::putText(chart, label, {left - 10 - size.width, y + size.height / 2}, font, 0.45, ink, 1,
                    cv::LINE_AA);
    }
    cv::line(chart, {left, top}, {left, top + plotHeight}, ink, 2, cv::LINE_AA);
    cv::line(chart, {left, top + plotHeight}, {width - right, top + plotHeight}, ink, 2,
             cv::LINE_AA);
    int titleBaseline = 0;
    const cv::Size titleSize = cv::getTextSize("Total wound area", font, 0.7, 2, &titleBaseline);
    cv::putText(chart, "Total wound area", {(width - titleSize.width) / 2, 30}, font, 0.7, ink, 2,
                cv::LINE_AA);
    cv::putText(chart, "Area (cm2)", {20, top - 22}, font, 0.55, ink, 1, cv::LINE_AA);
    cv::putText(chart, "Date", {left + plotWidth / 2 - 20, height - 20}, font, 0.55, ink, 1,
                cv::LINE_AA);

    // Runs parallel to `points`: the same index gives a point's pixel position to both the lines
    // and the markers.
    std::vector<cv::Point> at;
    for (std::size_t i = 0; i < points.size(); ++i) {
        at.emplace_back(xOf(i), yOf(points[i].totalArea));
    }
    // One line per patient (the one patient, or those without a name, when none is named).
    const std::size_t lines = std::max<std::size_t>(patients.size(), 1);
    for (std::size_t series = 0; series < lines; ++series) {
        std::vector<cv::Point> polyline;
        for (std::size_t i = 0; i < points.size(); ++i) {
            // With at most one name, all points are joined, unnamed ones included, and the test
            // stops before indexing a list that may be empty. With several names, an unnamed point
            // matches no patient and gets a marker but no line.
            if (patients.size() <= 1 || points[i].patient == patients[series]) {
                polyline.push_back(at[i]);
            }
        }
        if (polyline.size() > 1) {
            cv::polylines(chart, polyline, false, kSeries[series % seriesCount].colour, 2,
                          cv::LINE_AA);
        }
    }
    // Date labels that would run into the previous one are left out.
    int lastLabelEnd = -1000;
    for (std::size_t i = 0; i < points.size(); ++i) {
        // Markers are drawn after the lines so that they lie on top of them.
        drawMarker(chart, at[i], seriesOf(points[i]));
        const std::string value = numberText(points[i].totalArea);
        int baseline = 0;
        const cv::Size valueSize = cv::getTextSize(value, font, 0.45, 1, &baseline);
        cv::putText(chart, value, {at[i].x - valueSize.width / 2, at[i].y - 12}, font, 0.45, ink, 1,
                    cv::LINE_AA);
        const std::string date = isoDate(points[i].day);
        const cv::Size dateSize = cv::getTextSize(date, font, 0.45, 1, &baseline);
        const int dateLeft = at[i].x - dateSize.width / 2;
        cv::line(chart, {at[i].x, top + plotHeight}, {at[i].x, top + plotHeight + 6}, ink, 1);
        // This comparison works because the points run from left to right in date order. Results
        // of one day share a column, so their date is printed once, while the tick is drawn
        // regardless.
        if (dateLeft > lastLabelEnd + 8) {
            cv::putText(chart, date, {dateLeft, top + plotHeight + 26}, font, 0.45, ink, 1,
                        cv::LINE_AA);
            lastLabelEnd = dateLeft + dateSize.width;
        }
    }
    // The legend, top right, names each patient beside its marker; names are drawn in the
    // chart font's ASCII, so other characters show as "?".
    for (std::size_t i = 0; legendLines > 0 && i < patients.size(); ++i) {
        std::string name = "Patient " + patients[i];
        // Replaced byte by byte, so a letter that takes two bytes in UTF-8 shows as two question
        // marks. This precedes the measuring, so the width fits the text drawn.
        for (char& c : name) {
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) {
                c = '?';
            }
        }
        int baseline = 0;
        const cv::Size size = cv::getTextSize(name, font, 0.5, 1, &baseline);
        // Entries fill the rows that the top margin gained. The last one shares its baseline with
        // the area axis title, which stands at the left.
        const int y = 60 + static_cast<int>(i) * 22;
        const int x = width - right - size.width - 10;
        drawMarker(chart, {x - 14, y - size.height / 2}, kSeries[i % seriesCount]);
        cv::putText(chart, name, {x, y}, font, 0.5, ink, 1, cv::LINE_AA);
    }
    return chart;
}

} // namespace vardeen
