#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vardeen {

// Texts bound for standard output pass through here, so a password or key that a service
// echoes back (or that a failure text picks up) never shows.
std::string withoutSecrets(std::string text, const std::vector<std::string>& secrets);

// One printed line: the program's own words as they are, then the text that came from a
// service with the secrets masked. Masking our own words would give a short password away
// ("in" would turn "sign-in" into "sign-***").
std::string failureLine(const std::string& ownWords, const std::string& fromService,
                        const std::vector<std::string>& secrets);

// A service's message fit for a line or a label: printable ASCII only (anything else
// becomes '?') and at most `maxLength` characters.
std::string printableText(const std::string& text, std::size_t maxLength = 200);

} // namespace vardeen
