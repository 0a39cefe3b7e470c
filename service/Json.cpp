#include "service/Json.h"

namespace vardeen {
namespace {

struct DepthExceeded {};

} // namespace

Outcome<Json> parseJson(std::string_view text, const JsonLimits& limits) {
    if (text.size() > limits.maxBytes) {
        return Outcome<Json>::failure("the text is larger than " + std::to_string(limits.maxBytes) +
                                      " bytes");
    }
    int depth = 0;
    const auto guard = [&depth, &limits](int, Json::parse_event_t event, Json&) {
        if (event == Json::parse_event_t::object_start ||
            event == Json::parse_event_t::array_start) {
            if (++depth > limits.maxDepth) {
                throw DepthExceeded{};
            }
        } else if (event == Json::parse_event_t::object_end ||
                   event == Json::parse_event_t::array_end) {
            --depth;
        }
        return true;
    };
    try {
        Json value = Json::parse(text.begin(), text.end(), guard);
        return Outcome<Json>::success(std::move(value));
    } catch (const DepthExceeded&) {
        return Outcome<Json>::failure("the text is nested deeper than " +
                                      std::to_string(limits.maxDepth) + " levels");
    } catch (const Json::exception& error) {
        return Outcome<Json>::failure(std::string("the text is not JSON (") + error.what() + ")");
    }
}

} // namespace vardeen
