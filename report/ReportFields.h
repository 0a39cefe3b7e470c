#pragma once

#include "core/UserDetails.h"
#include "service/Json.h"

#include <QString>

#include <utility>
#include <vector>

namespace vardeen {

// The patient record's fields in the order they were sent, empty ones left out.
std::vector<std::pair<QString, QString>> sentPatientFields(const Json& patientRecord);

// The signed-in account as the report names it: the user record's e-mail address.
QString reportAccount(const UserDetails& userDetails);

// The program's name and release, as the application calls itself.
QString reportProgram();

} // namespace vardeen
