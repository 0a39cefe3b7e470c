// vardeen-results: prints the result stored in saved result images, as JSON or as one
// CSV table, so results can be checked or taken into a spreadsheet without the client.

#include "core/Version.h"
#include "service/Json.h"
#include "service/NumberText.h"
#include "service/ResultRead.h"
#include "trend/HealingTrajectory.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

using vardeen::Json;

const char* const kUsage =
    "Usage: vardeen-results show [--patient] [--calibration] FILE...\n"
    "       vardeen-results csv FILE...\n"
    "       vardeen-results --version\n"
    "\n"
    "Reads the result stored in the Exif UserComment of result images (*_detect.jpg).\n"
    "  show  prints each file's result as one line of JSON; when the file records\n"
    "        how each wound was outlined, the object ends with \"outline_methods\", one\n"
    "        word per wound in wound order (automatic, clicks: proposed from clicks\n"
    "        and accepted, hand: drawn by hand). With --patient, each is followed by\n"
    "        a second line, a JSON object of the patient fields saved with the result\n"
    "        ({} when the file holds none); with --calibration, by a line\n"
    "        {\"pixels_per_cm\": N}, the ruler calibration the result was measured\n"
    "        with in pixels of the file's image per cm ({} when the file holds none).\n"
    "  csv   prints one CSV table (RFC 4180, CRLF line ends) with a row per wound;\n"
    "        a result without wounds gives one row with empty wound columns. The\n"
    "        Patient ID and Visit Date columns hold the fields saved with the result\n"
    "        (empty when the file holds none); the last, area_reduction_pct, is the\n"
    "        percentage of wound area gone since the earliest result of the same\n"
    "        Patient ID among the files given, by the date each result carries\n"
    "        (empty without a Patient ID, for that earliest result, and where it\n"
    "        cannot be given: an unreadable date or area, an earliest area of 0).\n"
    "        Control characters in a text are written as \\uXXXX (ESC as \\u001b),\n"
    "        and a text that starts with =, +, -, @, a tab or a carriage return gets a\n"
    "        leading apostrophe, so that neither a terminal nor a spreadsheet takes it\n"
    "        for a command or a formula; numbers (a negative one too) are written as\n"
    "        they are.\n"
    "A file that holds no result is named on standard error with the reason; the\n"
    "others are still printed. Exit status: 0 when every file was read, 1 when a file\n"
    "could not be read, 2 for a usage error.\n";

const char* const kColumns[] = {
    "file",       "imgcreate",    "orientation",         "number",     "width",
    "length",     "surface_area", "subcutaneous tissue", "centroid x", "centroid y",
    "Patient ID", "Visit Date",   "area_reduction_pct"};

// One field of the table: a number from the stored result, or a text (a file name, a
// stored text, a patient field), which may come from anyone who made or named the file.
struct Cell {
    std::string text;
    bool number = false;
};

// A text as a terminal and a spreadsheet can show it without acting on it: control
// characters (C0, DEL and C1) become \uXXXX, and a text that a spreadsheet would take for
// a formula gets a leading apostrophe, the common practice. Numbers are left alone, as
// "-0.04" is a number and no formula.
std::string neutralised(const Cell& cell) {
    if (cell.number) {
        return cell.text;
    }
    const std::string& text = cell.text;
    std::string out;
    if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string::npos) {
        out += '\'';
    }
    static constexpr char kHex[] = "0123456789abcdef";
    const auto escape = [&out](unsigned code) {
        out += "\\u00";
        out += kHex[code >> 4];
        out += kHex[code & 0xf];
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0u;
        if (byte < 0x20 || byte == 0x7f) {
            escape(byte);
        } else if (byte == 0xc2 && next >= 0x80 && next <= 0x9f) {
            escape(next); // U+0080 to U+009F in UTF-8
            ++i;
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out;
}

// RFC 4180: a field with a comma, a quote or a line break is quoted, quotes doubled.
std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (const char ch : text) {
        if (ch == '"') {
            quoted += '"';
        }
        quoted += ch;
    }
    return quoted + '"';
}

void writeRow(const std::vector<Cell>& cells) {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        line += (i == 0 ? "" : ",") + csvField(neutralised(cells[i]));
    }
    std::cout << line << "\r\n";
}

// A value as the report writes it; only a stored text is a text.
Cell valueCell(const Json& value) {
    return {vardeen::numberText(value), !value.is_string()};
}

// A member as the report writes it; a missing member is an empty field.
Cell memberCell(const Json& object, const char* key) {
    if (!object.is_object()) {
        return {};
    }
    const auto it = object.find(key);
    return it == object.end() ? Cell() : valueCell(*it);
}

Cell centroidCell(const Json& entry, std::size_t index) {
    if (!entry.is_object()) {
        return {};
    }
    const auto it = entry.find("centroid");
    if (it == entry.end() || !it->is_array() || it->size() <= index) {
        return {};
    }
    return valueCell((*it)[index]);
}

Cell patientCell(const Json& patient, const char* key) {
    const auto it = patient.find(key);
    return {it != patient.end() && it->is_string() ? it->get<std::string>() : std::string()};
}

// The area_reduction_pct of each file (empty for a file not read): the files are grouped
// by Patient ID and each group measured against its earliest result.
std::vector<std::string>
areaReductionTexts(const std::vector<vardeen::Outcome<vardeen::ResultFileContent>>& contents) {
    std::vector<std::string> texts(contents.size());
    std::map<std::string, std::vector<std::size_t>> filesOf;
    std::map<std::string, std::vector<vardeen::TrajectoryVisit>> visitsOf;
    for (std::size_t i = 0; i < contents.size(); ++i) {
        if (!contents[i].ok()) {
            continue;
        }
        const auto visit =
            vardeen::trajectoryVisit(contents[i].value->metadata, contents[i].value->patient,
                                     contents[i].value->captureDate);
        if (!visit.ok() || visit.value->patientId.empty()) {
            continue;
        }
        filesOf[visit.value->patientId].push_back(i);
        visitsOf[visit.value->patientId].push_back(*visit.value);
    }
    for (const auto& [patient, visits] : visitsOf) {
        const auto points = vardeen::areaReductions(visits);
        if (!points.ok()) {
            continue;
        }
        for (std::size_t k = 1; k < points.value->size(); ++k) {
            const vardeen::TrajectoryPoint& point = (*points.value)[k];
            if (point.reductionPct) {
                texts[filesOf[patient][point.input]] = vardeen::oneDecimal(*point.reductionPct);
            }
        }
    }
    return texts;
}

// Rows of one result; false (with the reason) when it is not a result object.
bool writeResultRows(const std::string& file, const Json& result, const Json& patient,
                     const std::string& areaReduction, std::string& why) {
    if (!result.is_object()) {
        why = "the stored result is not a JSON object";
        return false;
    }
    const auto wounds = result.find("wound");
    if (wounds != result.end() && !wounds->is_array()) {
        why = "the stored result's \"wound\" member is not a list";
        return false;
    }
    const std::vector<Cell> head{
        {file}, memberCell(result, "imgcreate"), memberCell(result, "orientation")};
    const std::vector<Cell> tail{patientCell(patient, "Patient ID"),
                                 patientCell(patient, "Visit Date"),
                                 {areaReduction, true}};
    if (wounds == result.end() || wounds->empty()) {
        std::vector<Cell> row = head;
        row.resize(std::size(kColumns) - tail.size());
        row.insert(row.end(), tail.begin(), tail.end());
        writeRow(row);
        return true;
    }
    for (const Json& entry : *wounds) {
        std::vector<Cell> row = head;
        for (const char* key :
             {"number", "width", "length", "surface_area", "subcutaneous tissue"}) {
            row.push_back(memberCell(entry, key));
        }
        row.push_back(centroidCell(entry, 0));
        row.push_back(centroidCell(entry, 1));
        row.insert(row.end(), tail.begin(), tail.end());
        writeRow(row);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (vardeen::printVersionIfAsked(argc, argv, "vardeen-results")) {
        return 0;
    }
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << kUsage;
        return 0;
    }
    bool patient = false;
    bool calibration = false;
    while (args.size() >= 2 && args[0] == "show" &&
           ((args[1] == "--patient" && !patient) || (args[1] == "--calibration" && !calibration))) {
        (args[1] == "--patient" ? patient : calibration) = true;
        args.erase(args.begin() + 1);
    }
    const bool unknownOption =
        std::any_of(args.begin() + std::min<std::size_t>(1, args.size()), args.end(),
                    [](const std::string& arg) { return arg.rfind("--", 0) == 0; });
    if (args.size() < 2 || (args[0] != "show" && args[0] != "csv") || unknownOption) {
        std::cerr << kUsage;
        return 2;
    }
#ifdef _WIN32
    // The CSV line ends are written as they are, never translated.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    const bool csv = args[0] == "csv";
    if (csv) {
        std::vector<Cell> names;
        for (const char* name : kColumns) {
            names.push_back({name});
        }
        writeRow(names);
    }
    // Every file is read before the first row: a row's area reduction depends on the
    // other files of its patient.
    std::vector<vardeen::Outcome<vardeen::ResultFileContent>> read;
    for (std::size_t i = 1; i < args.size(); ++i) {
        read.push_back(vardeen::readResultFile(args[i]));
    }
    const std::vector<std::string> reductions =
        csv ? areaReductionTexts(read) : std::vector<std::string>(read.size());
    bool allRead = true;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& file = args[i];
        const auto& content = read[i - 1];
        std::string why;
        if (!content.ok()) {
            why = content.error;
        } else if (!csv) {
            Json shown = content.value->metadata;
            if (shown.is_object() && !content.value->outlineMethods.empty()) {
                shown["outline_methods"] = content.value->outlineMethods;
            }
            std::cout << vardeen::writeWireJson(shown) << '\n';
            if (patient) {
                std::cout << vardeen::writeWireJson(content.value->patient) << '\n';
            }
            if (calibration) {
                const auto& pixelsPerCm = content.value->pixelsPerCm;
                std::cout << vardeen::writeWireJson(pixelsPerCm
                                                        ? Json{{"pixels_per_cm", *pixelsPerCm}}
                                                        : Json::object())
                          << '\n';
            }
            continue;
        } else if (writeResultRows(file, content.value->metadata, content.value->patient,
                                   reductions[i - 1], why)) {
            continue;
        }
        std::cout.flush();
        std::cerr << file << ": " << why << '\n';
        allRead = false;
    }
    std::cout.flush();
    return allRead ? 0 : 1;
}
