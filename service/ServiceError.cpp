/*
 * Turns a reply's "error" text into one displayable line in a single pass. `codePointAt` yields a
 * character and its byte length, `isUnprintable` picks those that count as blanks, and
 * `serviceErrorText` copies the rest up to the limit. A blank is held back until a visible
 * character follows, so none leads or trails.
 */
#include "service/ServiceError.h"

namespace vardeen {
namespace {

// One UTF-8 sequence starting at `at` (the JSON reader admits only valid UTF-8) and its
// code point.
char32_t codePointAt(const std::string& text, std::size_t at, std::size_t& length) {
    const auto lead = static_cast<unsigned char>(text[at]);
    length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    // A sequence cut off by the end takes all remaining bytes, so the caller's loop still advances
    // and stops.
    if (at + length > text.size()) {
        length = text.size() - at;
        return 0xfffd;
    }
    // The mask strips the lead byte's length bits: e2 80 8b starts as 2 and ends as 0x200b.
    char32_t code = length == 1 ? lead : lead & (0x3f >> (length - 1));
    for (std::size_t i = 1; i < length; ++i) {
        code = code << 6 | (static_cast<unsigned char>(text[at + i]) & 0x3f);
    }
    return code;
}

// Characters that would hide or reorder the rest of the message, or break its line.
bool isUnprintable(char32_t code) {
    return code < 0x20 || (code >= 0x7f && code < 0xa0) || (code >= 0x200b && code <= 0x200f) ||
           (code >= 0x2028 && code <= 0x202e) || (code >= 0x2060 && code <= 0x206f) ||
           code == 0xfeff;
}

} // namespace

std::optional<std::string> serviceErrorText(const Json& reply) {
    if (!reply.is_object()) {
        return std::nullopt;
    }
    const auto error = reply.find("error");
    if (error == reply.end() || !error->is_string()) {
        return std::nullopt;
    }
    const std::string& text = error->get_ref<const std::string&>();
    std::string out;
    std::size_t characters = 0;
    bool pendingBlank = false;
    for (std::size_t at = 0, length = 0; at < text.size(); at += length) {
        const char32_t code = codePointAt(text, at, length);
        if (isUnprintable(code) || code == ' ') {
            pendingBlank = !out.empty();
            continue;
        }
        // A pending blank counts too: at 299 characters plus a blank, the next character would be
        // the 301st, so the text is cut. The dots come on top of the limit.
        if (characters + (pendingBlank ? 1 : 0) >= kMaxServiceErrorLength) {
            out += "...";
            break;
        }
        if (pendingBlank) {
            out += ' ';
            ++characters;
            pendingBlank = false;
        }
        out.append(text, at, length);
        ++characters;
    }
    if (out.empty()) {
        return std::nullopt;
    }
    return out;
}

} // namespace vardeen
