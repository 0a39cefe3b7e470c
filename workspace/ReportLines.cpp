/*
 * Turns JSON values into the text lines of two reports, passing bad input back as a failed Outcome
 * instead of a partial report. The analysis report checks its orientation and list first, then
 * builds one line per entry and stops at the first entry that fails. The cluster report needs just
 * an angle and a total. Both start with the same orientation line, whose helper relies on its
 * caller having checked for a number.
 */
#include "workspace/ReportLines.h"

#include "service/NumberText.h"

#include <utility>

namespace vardeen {

const char* const kReportSeparator = "----------------------------";

namespace {

const char* const kOrientationPrefix = " orientation(degrees) = ";

struct Piece {
    const char* prefix;
    const char* key;
};

// The pieces of an entry's line in order: text before the value, then the member.
const Piece kCommonPieces[] = {{"", "number"},
                               {". width(cm) = ", "width"},
                               {", length(cm) = ", "length"},
                               {", surface area(sq cm) = ", "surface_area"}};
const Piece kWoundPiece = {", subcutaneous tissue(%) = ", "subcutaneous tissue"};

std::string orientationLine(const Json& orientation) {
    return kOrientationPrefix + numberText(roundToTenth(orientation));
}

// Builds one entry's line piece by piece in table order. The zero-based index is shown from one,
// so index 0 fails as "wound entry 1".
Outcome<std::string> entryLine(const Json& entry, std::size_t index, bool withTissue) {
    const std::string which = "wound entry " + std::to_string(index + 1);
    if (!entry.is_object()) {
        return Outcome<std::string>::failure(which + " is not an object");
    }
    std::string line;
    // Appends to the line only after both checks pass; callers use just ok() and error, never the
    // bool.
    const auto add = [&](const Piece& piece) {
        const auto it = entry.find(piece.key);
        if (it == entry.end()) {
            return Outcome<bool>::failure(which + " has no \"" + piece.key + "\"");
        }
        if (!it->is_number() && !it->is_string()) {
            return Outcome<bool>::failure(which + " has a \"" + piece.key +
                                          "\" that is neither a number nor a text");
        }
        line += piece.prefix;
        line += numberText(*it);
        return Outcome<bool>::success(true);
    };
    for (const Piece& piece : kCommonPieces) {
        if (auto added = add(piece); !added.ok()) {
            return Outcome<std::string>::failure(added.error);
        }
    }
    if (withTissue) {
        if (auto added = add(kWoundPiece); !added.ok()) {
            return Outcome<std::string>::failure(added.error);
        }
    }
    return Outcome<std::string>::success(std::move(line));
}

} // namespace

Outcome<std::vector<std::string>> analysisReportLines(const Json& orientation, const Json& wounds,
                                                      const std::string& category) {
    using Lines = Outcome<std::vector<std::string>>;
    if (!orientation.is_number()) {
        return Lines::failure("the orientation is not a number");
    }
    if (!wounds.is_array()) {
        return Lines::failure("the wound list is not a list");
    }
    std::vector<std::string> lines{orientationLine(orientation), kReportSeparator};
    // The match is exact and case-sensitive. For other categories the tissue member is not looked
    // up, so an entry may lack it.
    const bool withTissue = category == "wound";
    // Each entry adds two lines to the opening two, so two entries give six and an empty list
    // leaves two.
    for (std::size_t i = 0; i < wounds.size(); ++i) {
        auto line = entryLine(wounds[i], i, withTissue);
        if (!line.ok()) {
            return Lines::failure(line.error);
        }
        lines.push_back(std::move(*line.value));
        lines.emplace_back(kReportSeparator);
    }
    return Lines::success(std::move(lines));
}

Outcome<std::vector<std::string>> clusterReportLines(const Json& angle, const Json& total) {
    using Lines = Outcome<std::vector<std::string>>;
    // A null angle also ends here, before orientationLine would round it.
    if (!angle.is_number()) {
        return Lines::failure("the ruler has not been calibrated, so there is no orientation");
    }
    return Lines::success({orientationLine(angle), kReportSeparator,
                           "{ surface area(sq cm) = " + numberText(total) + " }"});
}

} // namespace vardeen
