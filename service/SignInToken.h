#pragma once

#include <string>

namespace vardeen {

// The identity token of the sign-in in progress, which every analysis request carries as
// "Authorization: Bearer <token>" so that the service serves the user only to her own
// client. It lives in this process's memory alone: it is never written to the settings,
// a file or a log, and it ends with the sign-in (Log Out, or a sign-in that did not open
// the workspace). Empty while nobody is signed in, or when the identity service gave no
// token: requests then go without the header, as before.
void holdSignInToken(std::string token);
void dropSignInToken();
std::string signInToken();

} // namespace vardeen
