/*
 * Keeps a JSON list of clinics in one file on disk. seedIfMissing() has to come before the first
 * load(), which fails when there is no file. Nothing is cached between calls: load() reads and
 * checks the file anew, so an edit shows up in the next call without a restart.
 */
#include "localservice/DoctorList.h"

#include "service/DurableFile.h"

#include <fstream>
#include <sstream>

namespace vardeen {
namespace {

Json clinic(const char* name, const char* address, const char* domain, const char* phone) {
    Json entry = Json::object();
    entry["doc_name"] = name;
    entry["doc_address"] = address;
    entry["office_email"] = std::string("office@") + domain;
    entry["office_phone"] = phone;
    entry["office_website"] = std::string("https://www.") + domain;
    return entry;
}

} // namespace

DoctorList::DoctorList(std::filesystem::path file)
    : file_(std::move(file)) {}

Json DoctorList::exampleClinics() {
    return Json::array({
        clinic("Dr. Alex Sample", "12 Example Road, Sampleton", "riverside-wound-care.example",
               "+1 555 0100"),
        clinic("Dr. Jordan Placeholder", "48 Fictional Avenue, Demoville",
               "northgate-skin-clinic.example", "+1 555 0101"),
        clinic("Dr. Morgan Test", "7 Illustration Lane, Mockford", "harbour-health.example",
               "+1 555 0102"),
    });
}

// The value tells what happened: false when a file was there and stays as it is, true when the
// examples were written.
Outcome<bool> DoctorList::seedIfMissing() const {
    std::error_code error;
    if (std::filesystem::exists(file_, error)) {
        return Outcome<bool>::success(false);
    }
    const std::string text = writeWireJson(exampleClinics()) + "\n";
    const auto written = replaceFileDurably(file_.string(), {text}, FileReaders::OwnerOnly);
    if (!written.ok()) {
        return Outcome<bool>::failure("cannot write " + file_.string() + ": " + written.error);
    }
    return Outcome<bool>::success(true);
}

Outcome<Json> DoctorList::load() const {
    std::ifstream in(file_, std::ios::binary);
    if (!in) {
        return Outcome<Json>::failure("The service's doctor list file cannot be read.");
    }
    std::ostringstream text;
    text << in.rdbuf();
    auto parsed = parseJson(text.str(), JsonLimits{4u * 1024u * 1024u, 16});
    if (!parsed.ok() || !parsed.value->is_array()) {
        return Outcome<Json>::failure("The service's doctor list file is not a JSON list.");
    }
    // An empty list passes, as there is no entry to refuse; a single number or string among the
    // entries fails the whole load.
    for (const Json& entry : *parsed.value) {
        if (!entry.is_object()) {
            return Outcome<Json>::failure(
                "The service's doctor list file holds an entry that is not an object.");
        }
    }
    return parsed;
}

} // namespace vardeen
