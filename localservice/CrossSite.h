#pragma once

#include "localservice/AnalysisRequest.h"

#include <optional>

namespace httplib {
struct Request;
}

namespace vardeen {

// Why a request must be refused as one that a web page open in the user's browser could
// have sent to the service on this computer: a POST whose Origin names another site than
// the service at `port` (403), or whose body is not JSON (415), which a page can send
// without the browser asking the service first. The service's own reset page posts its
// form. Nothing when the request may go on; programs send no Origin.
std::optional<RequestError> crossSiteRefusal(const httplib::Request& request, int port);

} // namespace vardeen
