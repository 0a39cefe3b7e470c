#include "accounts/SignInFailure.h"

#include "accounts/SecretFilter.h"

namespace vardeen {

std::string signInMessage(const IdentityResult& result, const std::vector<std::string>& secrets) {
    switch (result.failure) {
    case IdentityFailure::NoAnswer:
        return "The sign-in service cannot be reached. Check the network connection and try "
               "again";
    case IdentityFailure::LocalServiceStopped:
        // The screen has a few lines: the service's own last word says why; the whole
        // sentence, with how it stopped, goes to standard output.
        return failureLine("The local service stopped and could not be started again",
                           result.serviceText, secrets);
    case IdentityFailure::ServiceFault:
        return "The sign-in service is not working right now. Please try again later";
    case IdentityFailure::Misconfigured:
        return "Sign-in is not set up: " +
               failureLine(result.description, result.serviceText, secrets);
    case IdentityFailure::None:
    case IdentityFailure::Refused:
        break;
    }
    return "Wrong email Id or password";
}

std::optional<RecordProblem> userRecordProblem(const Json& fetchReply) {
    if (fetchReply.is_object()) {
        const auto data = fetchReply.find("data");
        // An empty object is enough: {"data": {}} passes, while null, a list or text does not.
        if (data != fetchReply.end() && data->is_object()) {
            return std::nullopt;
        }
    }
    RecordProblem problem{"the service's reply holds no user record", {}};
    if (fetchReply.is_object()) {
        // Services put their reason under "error", as text or as an object with a message.
        const auto error = fetchReply.find("error");
        // {"error": "no user"} and {"error": {"message": "no user"}} both yield "no user". Any
        // other shape leaves `fromService` empty, and failureLine then prints our own words alone.
        if (error != fetchReply.end() && error->is_string()) {
            problem.fromService = printableText(error->get<std::string>());
        } else if (error != fetchReply.end() && error->is_object() && error->contains("message") &&
                   (*error)["message"].is_string()) {
            problem.fromService = printableText((*error)["message"].get<std::string>());
        }
    }
    return problem;
}

} // namespace vardeen
