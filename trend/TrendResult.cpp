/*
 * Turns a trend reply into the plot and the change line to show, or into one sentence that says
 * why it cannot. readTrendReply runs the cheap checks first: the reply's shape, the range of a
 * numeric change, then its wording through trendChangeLines. Decoding the plot comes last. The
 * first failure ends the reading, so a result always carries both parts.
 */
#include "trend/TrendResult.h"

#include "service/FigureBounds.h"
#include "service/ImageCodec.h"
#include "service/ServiceError.h"
#include "trend/HealingTrajectory.h"

#include <utility>

namespace vardeen {

Outcome<Lines> trendChangeLines(const Json& change) {
    const std::string label = "Area change from the first to the last visit: ";
    if (change.is_number()) {
        return Outcome<Lines>::success(Lines{label + signedChangeText(change.get<double>())});
    }
    if (change.is_string()) {
        return Outcome<Lines>::success(Lines{label + change.get<std::string>()});
    }
    return Outcome<Lines>::failure("The trend reply holds no percentage change.");
}

Outcome<TrendResult> readTrendReply(const Json& reply) {
    // The order of the tests matters: indexing a const Json by a key it lacks is undefined, so
    // contains() has to come before each [].
    if (!reply.is_object() || !reply.contains("data") || !reply["data"].is_object()) {
        if (const auto reason = serviceErrorText(reply)) {
            return Outcome<TrendResult>::failure("The service says: " + *reason);
        }
        return Outcome<TrendResult>::failure("The trend reply holds no result.");
    }
    const Json& data = reply["data"];
    if (!data.contains("plot") || !data["plot"].is_string()) {
        return Outcome<TrendResult>::failure("The trend reply holds no plot.");
    }
    // A null "change" counts as present and passes here; trendChangeLines refuses it below, since
    // it is neither number nor text.
    if (!data.contains("change")) {
        return Outcome<TrendResult>::failure("The trend reply holds no percentage change.");
    }
    // A change beyond what two sound areas can give would be shown as the wound's course.
    if (data["change"].is_number()) {
        if (const auto why = outOfBounds(data["change"].get<double>(), kMinChangePct, kMaxChangePct,
                                         "The trend reply's percentage change", "%")) {
            return Outcome<TrendResult>::failure(*why + ".");
        }
    }
    Outcome<Lines> lines = trendChangeLines(data["change"]);
    if (!lines.ok()) {
        return Outcome<TrendResult>::failure(lines.error);
    }
    // get_ref borrows the encoded text instead of copying it, and would throw on another type, so
    // it relies on the is_string test above.
    Outcome<cv::Mat> plot =
        decodeReplyImage(data["plot"].get_ref<const std::string&>(), kMaxPlotPixels);
    if (!plot.ok()) {
        return Outcome<TrendResult>::failure("The trend plot cannot be read: " + plot.error);
    }
    return Outcome<TrendResult>::success(
        TrendResult{std::move(*plot.value), std::move(*lines.value)});
}

} // namespace vardeen
