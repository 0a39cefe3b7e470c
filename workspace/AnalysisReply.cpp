/*
 * Turns the outcome of an analysis request into a checked AnalysisReply, or into a clause that
 * says what was wrong. Control runs straight down: the request itself, the JSON shape, the four
 * members and their types, the bounds of the figures, the report's wording and finally the image.
 * Later steps read values without testing their type again, so they depend on the earlier ones
 * having passed.
 */
#include "workspace/AnalysisReply.h"

#include "service/FigureBounds.h"
#include "service/ImageCodec.h"
#include "service/ServiceError.h"
#include "workspace/ReportLines.h"

#include <utility>

namespace vardeen {

Outcome<AnalysisReply> readAnalysisReply(const Outcome<Json>& reply, const std::string& category,
                                         std::uint64_t maxImagePixels) {
    using Result = Outcome<AnalysisReply>;
    // A failed request carries no value to read, so this test precedes the dereference below; its
    // error is passed on unchanged.
    if (!reply.ok()) {
        return Result::failure(reply.error);
    }
    const Json& body = *reply.value;
    if (!body.is_object()) {
        return Result::failure("the service's reply is not a JSON object");
    }
    const auto data = body.find("data");
    if (data == body.end() || !data->is_object()) {
        if (const auto reason = serviceErrorText(body)) {
            return Result::failure("the service says: " + *reason);
        }
        return Result::failure("the service's reply holds no \"data\" object");
    }
    // Gives a pointer into the caller's reply, or null when the key is absent, so one condition
    // can test both presence and type. Nothing is copied until the reply has passed.
    const auto member = [&data](const char* key) {
        const auto it = data->find(key);
        return it == data->end() ? nullptr : &*it;
    };
    const Json* orientation = member("orientation");
    const Json* imgcreate = member("imgcreate");
    const Json* wounds = member("wound");
    const Json* image = member("image");
    if (!orientation || !orientation->is_number()) {
        return Result::failure("the service's reply holds no numeric \"orientation\"");
    }
    if (!imgcreate || !imgcreate->is_string()) {
        return Result::failure("the service's reply holds no \"imgcreate\" text");
    }
    if (!wounds || !wounds->is_array()) {
        return Result::failure("the service's reply holds no \"wound\" list");
    }
    if (!image || !image->is_string()) {
        return Result::failure("the service's reply holds no \"image\" text");
    }
    // Figures beyond sense would be printed, summed and saved as a patient's result.
    if (const auto why = outOfBounds(orientation->get<double>(), -kMaxOrientationDegrees,
                                     kMaxOrientationDegrees, "the \"orientation\"", "degrees")) {
        return Result::failure("in the service's reply " + *why);
    }
    if (const auto why = implausibleWounds(*wounds)) {
        return Result::failure("in the service's reply " + *why);
    }
    AnalysisReply checked;
    // An empty wound list is a valid reply: the report lines are skipped and stay empty, while the
    // image is still decoded and returned.
    if (!wounds->empty()) {
        auto report = analysisReportLines(*orientation, *wounds, category);
        if (!report.ok()) {
            return Result::failure("in the service's reply " + report.error);
        }
        checked.report = std::move(*report.value);
    }
    // Decoding comes after the cheaper checks, so a reply with bad figures is refused without that
    // cost.
    auto decoded = decodeReplyImage(image->get_ref<const std::string&>(), maxImagePixels);
    if (!decoded.ok()) {
        return Result::failure("the image in the service's reply could not be decoded (" +
                               decoded.error + ")");
    }
    if (decoded.value->empty()) {
        return Result::failure("the image in the service's reply is empty");
    }
    checked.image = std::move(*decoded.value);
    checked.exif = Json::object();
    // These are copies, because the reply is const and stays the caller's. The wound list is held
    // twice, here and in checked.wounds, and changing one does not alter the other.
    checked.exif["orientation"] = *orientation;
    checked.exif["imgcreate"] = *imgcreate;
    checked.exif["wound"] = *wounds;
    checked.wounds = *wounds;
    return Result::success(std::move(checked));
}

} // namespace vardeen
