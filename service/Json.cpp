#include "service/Json.h"

#include <functional>
#include <vector>

namespace vardeen {
namespace {

// Why the reading stopped early; thrown from the parser's callback.
struct BoundExceeded {
    std::string why;
};

// Counts what the parser reports and stops it at the first value beyond a bound.
class BoundsGuard {
public:
    explicit BoundsGuard(const JsonLimits& limits)
        : limits_(limits) {}

    bool operator()(int, Json::parse_event_t event, Json&) {
        switch (event) {
        case Json::parse_event_t::object_start:
        case Json::parse_event_t::array_start:
            if (static_cast<int>(open_.size()) >= limits_.maxDepth) {
                throw BoundExceeded{"the text is nested deeper than " +
                                    std::to_string(limits_.maxDepth) + " levels"};
            }
            // An object or a list inside a list is one of its elements.
            countElement();
            open_.push_back(Open{event == Json::parse_event_t::array_start, 0});
            break;
        case Json::parse_event_t::object_end:
        case Json::parse_event_t::array_end:
            open_.pop_back();
            break;
        case Json::parse_event_t::key:
            if (++open_.back().count > limits_.maxMembers) {
                throw BoundExceeded{"an object in the text has more than " +
                                    std::to_string(limits_.maxMembers) + " members"};
            }
            if (++members_ > limits_.maxTotalMembers) {
                throw BoundExceeded{"the objects in the text have more than " +
                                    std::to_string(limits_.maxTotalMembers) + " members in all"};
            }
            break;
        case Json::parse_event_t::value:
            countElement();
            break;
        }
        return true;
    }

private:
    // An object or list that is open, and the members or elements read of it so far.
    struct Open {
        bool list;
        std::size_t count;
    };

    // Counts a value read inside a list; a value anywhere else is a member's or the whole
    // text's.
    void countElement() {
        if (open_.empty() || !open_.back().list) {
            return;
        }
        if (++open_.back().count > limits_.maxElements) {
            throw BoundExceeded{"a list in the text has more than " +
                                std::to_string(limits_.maxElements) + " elements"};
        }
        if (++elements_ > limits_.maxTotalElements) {
            throw BoundExceeded{"the lists in the text have more than " +
                                std::to_string(limits_.maxTotalElements) + " elements in all"};
        }
    }

    const JsonLimits& limits_;
    std::vector<Open> open_;
    std::size_t members_ = 0;
    std::size_t elements_ = 0;
};

} // namespace

Outcome<Json> parseJson(std::string_view text, const JsonLimits& limits) {
    if (text.size() > limits.maxBytes) {
        return Outcome<Json>::failure("the text is larger than " + std::to_string(limits.maxBytes) +
                                      " bytes");
    }
    BoundsGuard guard(limits);
    try {
        Json value = Json::parse(text.begin(), text.end(), std::ref(guard));
        return Outcome<Json>::success(std::move(value));
    } catch (const BoundExceeded& exceeded) {
        return Outcome<Json>::failure(exceeded.why);
    } catch (const Json::exception& error) {
        return Outcome<Json>::failure(std::string("the text is not JSON (") + error.what() + ")");
    }
}

} // namespace vardeen
