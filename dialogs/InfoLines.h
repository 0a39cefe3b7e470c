#pragma once

#include "service/Json.h"
#include "service/Outcome.h"

#include <string>
#include <vector>

namespace vardeen {

// The lines of the information menu and of the trend result, built from reply values
// and settings without any widget, so the windows only show them.
using Lines = std::vector<std::string>;

// The four account lines of a fetch reply (its "data" object is the user record).
Outcome<Lines> userLines(const Json& fetchReply);

// Five lines per doctor entry of a doctor-list reply, in the order received.
Outcome<Lines> doctorLines(const Json& doclistReply);

// The ten steps of the help text.
Lines helpLines();

// The legal notice and the pages it names, under the maker web site.
Lines legalLines(const std::string& website);
std::vector<std::string> legalPages(const std::string& website);

// The contact details and the contact page, under the maker web site.
Lines contactLines(const std::string& contactEmail, const std::string& website);
std::vector<std::string> contactPages(const std::string& website);

} // namespace vardeen
