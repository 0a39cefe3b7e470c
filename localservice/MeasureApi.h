#pragma once

#include "service/Json.h"

namespace httplib {
class Server;
struct Request;
} // namespace httplib

namespace vardeen {

class ServiceDatabase;
class SessionTokens;

namespace measure {
class WoundModel;
}

// The analysis protocol's measuring requests: automatic detection on the display image
// ("/results", counted per category in the user record) and the measurement of a
// hand-drawn outline on the full-resolution image ("/hand_draw"), and the outline of one
// wound proposed from the user's clicks on the display image ("/outline").
class MeasureApi {
public:
    MeasureApi(ServiceDatabase& database, const SessionTokens& tokens,
               const measure::WoundModel& woundModel);

    void install(httplib::Server& server);

private:
    Json results(const httplib::Request& request);
    Json handDraw(const httplib::Request& request);
    Json outline(const httplib::Request& request);

    ServiceDatabase& database_;
    const SessionTokens& tokens_;
    const measure::WoundModel& woundModel_;
};

} // namespace vardeen
