#pragma once

#include "service/Json.h"

namespace httplib {
class Server;
struct Request;
} // namespace httplib

namespace vardeen {

class DoctorList;
class ServiceDatabase;
class SessionTokens;

// The analysis protocol's bookkeeping requests: user records ("/update"), trend plots
// ("/trend") and the doctor list ("/doclist").
class AnalysisApi {
public:
    AnalysisApi(ServiceDatabase& database, const SessionTokens& tokens, const DoctorList& doctors);

    void install(httplib::Server& server);

private:
    Json update(const httplib::Request& request);
    Json trend(const httplib::Request& request);
    Json doclist();

    ServiceDatabase& database_;
    const SessionTokens& tokens_;
    const DoctorList& doctors_;
};

} // namespace vardeen
