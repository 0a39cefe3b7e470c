/*
 * Turns each message into one printable line and passes it to the sink or to standard output.
 * write escapes the text first, then holds the mutex for the output alone; escapeForLog walks the
 * bytes and asks utf8Length which multi-byte sequences may pass unchanged.
 */
#include "localservice/ServiceLog.h"

#include <iostream>
#include <utility>

namespace vardeen {
namespace {

void appendHex(std::string& out, unsigned char byte) {
    static const char kDigits[] = "0123456789abcdef";
    out += "\\x";
    // The high four bits come first: 0x1b gives 1, then b, so "\x1b".
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0f];
}

// Length of the well-formed UTF-8 sequence that starts text[at], or 0 when there is none.
std::size_t utf8Length(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    // These bounds apply to the second byte only. They are narrowed for 0xe0 and 0xf0 to refuse
    // overlong forms, for 0xed to refuse surrogates and for 0xf4 to stop at U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as malformed, which also keeps the loop
    // below in bounds.
    if (at + length > text.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xbf)) {
            return 0;
        }
    }
    return length;
}

} // namespace

std::string escapeForLog(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\\') {
            out += "\\\\";
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            appendHex(out, byte);
        } else if (byte >= 0x80) {
            const std::size_t length = utf8Length(text, i);
            // U+0080..U+009F are the C1 controls (U+009B starts a terminal command),
            // U+2028 and U+2029 break lines in some viewers; bytes that are no UTF-8 at
            // all are shown, not passed to the terminal.
            const std::string_view sequence = text.substr(i, length);
            // The length test comes first, so the second byte is known to exist: U+009B arrives as
            // c2 9b and is shown as "\xc2\x9b".
            const bool c1 =
                length == 2 && byte == 0xc2 && static_cast<unsigned char>(text[i + 1]) <= 0x9f;
            const bool lineBreak = sequence == "\u2028" || sequence == "\u2029";
            if (length == 0 || c1 || lineBreak) {
                // After a malformed start only one byte is consumed, so valid text right behind it
                // is still recognised.
                const std::size_t shown = length == 0 ? 1 : length;
                for (std::size_t k = 0; k < shown; ++k) {
                    appendHex(out, static_cast<unsigned char>(text[i + k]));
                }
                i += shown;
            } else {
                out.append(sequence);
                i += length;
            }
            continue;
        } else {
            out += static_cast<char>(byte);
        }
        ++i;
    }
    return out;
}

ServiceLog::ServiceLog(Sink sink)
    : sink_(std::move(sink)) {}

void ServiceLog::write(const std::string& line) {
    const std::string escaped = escapeForLog(line);
    std::lock_guard<std::mutex> lock(mutex_);
    if (sink_) {
        // The sink runs with the mutex held, so it must not write to this same log.
        sink_(escaped);
    } else {
        std::cout << escaped << std::endl;
    }
}

} // namespace vardeen
