#pragma once

#include "service/Json.h"
#include "service/Outcome.h"

#include <filesystem>

namespace vardeen {

// The doctor list that "/doclist" serves: "doctors.json" in the data folder, which the
// operator may edit; the first start writes a few fictional example clinics into it.
class DoctorList {
public:
    explicit DoctorList(std::filesystem::path file);

    // Writes the example clinics when there is no file yet.
    Outcome<bool> seedIfMissing() const;
    // The list as the file holds it now; a failure when it is not a list of objects.
    Outcome<Json> load() const;

    static Json exampleClinics();

private:
    std::filesystem::path file_;
};

} // namespace vardeen
