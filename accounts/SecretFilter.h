#pragma once

#include <string>
#include <vector>

namespace vardeen {

// Texts bound for standard output pass through here, so a password or key that a service
// echoes back (or that a failure text picks up) never shows.
std::string withoutSecrets(std::string text, const std::vector<std::string>& secrets);

} // namespace vardeen
