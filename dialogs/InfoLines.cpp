/*
 * Turns service replies and a few settings into plain lines of text to show the user. userLines()
 * and doctorLines() check the outer shape of a reply and pass each record to appendFields(), which
 * follows a table of labels and keys. A wrong shape becomes a failure with a readable sentence,
 * whereas an odd field only leaves its value blank. The help, legal and contact texts are put
 * together without checks, and no state is kept between calls.
 */
#include "dialogs/InfoLines.h"

#include "service/NumberText.h"

#include <array>
#include <utility>

namespace vardeen {

namespace {

// A field the menu shows must be a text or a number; anything else (null, true, a list)
// would print as JSON syntax the user cannot read.
bool showable(const Json& value) {
    return value.is_string() || value.is_number();
}

using Field = std::pair<const char*, const char*>;

// Appends "label" + value for each field of `record`. A field that is missing or not
// showable shows as empty: one odd field must not hide the others.
template <std::size_t N>
std::string appendFields(const Json& record, const std::array<Field, N>& fields,
                         const std::string& what, Lines& lines) {
    // The returned text is the error, and an empty one means success. The test comes before any
    // line is added, so a refused record leaves `lines` as it was.
    if (!record.is_object()) {
        return what + " is not a JSON object.";
    }
    // The table sets the order and number of lines, not the record: a user record holding only an
    // email still gives four lines, three of them a bare label.
    for (const auto& [label, key] : fields) {
        const auto found = record.find(key);
        // The comparison with end() must come first, since a missing field has nothing to
        // dereference.
        const bool shown = found != record.end() && showable(*found);
        lines.push_back(label + (shown ? numberText(*found) : std::string()));
    }
    return {};
}

// The size must match the rows. With fewer rows than the size, the remaining labels and keys would
// be null pointers, which appendFields() would read. Labels are printed as they stand, with their
// spacing.
const std::array<Field, 4> kUserFields{{
    {"User Email: ", "email"},
    {"Registration Date: ", "registration_date"},
    {"Wound Requests: ", "wound_total_requests"},
    {"Skin Lesion Requests: ", "skin_total_requests"},
}};

const std::array<Field, 5> kDoctorFields{{
    {"Name : ", "doc_name"},
    {"Office Address : ", "doc_address"},
    {"Office Email : ", "office_email"},
    {"Office Phone : ", "office_phone"},
    {"Website : ", "office_website"},
}};

// Between two doctors of the list, as between two wounds of a report.
const char* const kDoctorRule = "----------------------------";

} // namespace

Outcome<Lines> userLines(const Json& fetchReply) {
    // The key is checked before the [] below, which works on a const reply and so cannot add a
    // missing one.
    if (!fetchReply.is_object() || !fetchReply.contains("data")) {
        return Outcome<Lines>::failure("The account reply holds no user record.");
    }
    Lines lines;
    const std::string why = appendFields(fetchReply["data"], kUserFields, "The user record", lines);
    if (!why.empty()) {
        return Outcome<Lines>::failure(why);
    }
    return Outcome<Lines>::success(std::move(lines));
}

// All or nothing: one entry that is not an object fails the whole list, and the lines gathered
// before it are dropped. An empty list succeeds with no lines.
Outcome<Lines> doctorLines(const Json& doclistReply) {
    if (!doclistReply.is_object() || !doclistReply.contains("data") ||
        !doclistReply["data"].is_array()) {
        return Outcome<Lines>::failure("The doctor list reply holds no list of doctors.");
    }
    Lines lines;
    std::size_t number = 0;
    for (const Json& entry : doclistReply["data"]) {
        // The rule goes before each doctor but the first, so none trails the list: three doctors
        // give 3 * 5 + 2 = 17 lines.
        if (number > 0) {
            lines.push_back(kDoctorRule);
        }
        // Raised before the entry is read, so messages count from 1: a bad second entry reads
        // "Doctor entry 2 is not a JSON object."
        ++number;
        const std::string why =
            appendFields(entry, kDoctorFields, "Doctor entry " + std::to_string(number), lines);
        if (!why.empty()) {
            return Outcome<Lines>::failure(why);
        }
    }
    return Outcome<Lines>::success(std::move(lines));
}

// The step numbers are part of the texts, so a step put in the middle means renumbering those
// after it. The texts also quote button captions, menu entries and shortcuts, and must follow when
// those change.
Lines helpLines() {
    return {
        "1. Press 'Open Files' button to browse for wound image.",
        "2. Press 'Draw Rectangle' and click two centimetre marks of the ruler 5 cm apart (for "
        "example 1 and 6).",
        "3. Use 'Rotate Rectangle' slider to turn the ruler rectangle.",
        "4. Enter Patient information. Type the Visit Date as yyyy-mm-dd, m/d/yyyy (month "
        "first) or d.m.yyyy, or pick it from the calendar beside it; File > New Patient "
        "(Ctrl+Shift+N) clears the fields for the next patient.",
        "5. Press 'Analyze' button to measure for detected wound region.",
        "6. Press 'Save' button to save the wound image and measurement results beside the "
        "photograph; File > Save As... saves them elsewhere.",
        "7. Press 'Input Image' button and 'Output Image' button to toggle between images.",
        "8. If you want to draw manually, click 'Draw by Hand' button and draw a polygon with "
        "left mouse button. Then click 'Analyze' button.",
        "9. If you want to sum area of all or selected wounds, click 'Cluster Wounds' button and "
        "draw a polygon encompassing the wounds,  then click 'Analyze' button.",
        "10. Press 'Reset' button to start fresh.",
        "11. Zoom the photograph with Ctrl and the mouse wheel, or Ctrl with + and -; Ctrl+0 "
        "fits it to the window and Ctrl+1 shows it at 100 %. Drag with the middle button to "
        "move it.",
        "12. Analysis > Export Report (PDF) (Ctrl+P) writes the latest result as a visit report.",
        "13. Analysis > Trend Analysis compares a patient's saved results over time: open the "
        "saved result files there and press 'Analyze'.",
    };
}

Lines legalLines(const std::string& website) {
    Lines lines{"Kindly visit the below web link for Privacy policy and Terms & Conditions"};
    // Taken from legalPages(), so the addresses shown are the same ones that function gives its
    // other callers.
    for (const std::string& page : legalPages(website)) {
        lines.push_back(page);
    }
    return lines;
}

// Each path brings its own leading slash, so `website` is expected without one at its end.
std::vector<std::string> legalPages(const std::string& website) {
    return {website + "/privacy", website + "/terms-conditions"};
}

// Shows the site's address as given; contactPages() is what adds the path of the contact page.
Lines contactLines(const std::string& contactEmail, const std::string& website) {
    return {"Orvanta Inc.", "email : " + contactEmail, "web :  " + website};
}

// A list even for a single page, so its result has the same form as that of legalPages().
std::vector<std::string> contactPages(const std::string& website) {
    return {website + "/contact"};
}

} // namespace vardeen
