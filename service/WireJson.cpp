#include "service/Json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace vardeen {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr char32_t kReplacement = 0xFFFD;

// Writes the wire form in one pass. When `Wrapped`, the output is at the same time
// escaped as the content of one JSON string, so a wrapped body needs no second pass
// over a multi-megabyte image text: every backslash and quote of the wire text is
// preceded by one more backslash.
template <bool Wrapped> class WireWriter {
public:
    explicit WireWriter(std::string& out)
        : out_(out) {}

    // The object `v` with `key` and the base64 text of `bytes` as its last member.
    void objectWithBase64(const Json& v, const std::string& key, std::string_view bytes) {
        out_ += '{';
        for (auto it = v.begin(); it != v.end(); ++it) {
            string(it.key());
            out_ += ": ";
            value(it.value());
            out_ += ", ";
        }
        string(key);
        out_ += ": ";
        quote();
        base64(bytes);
        quote();
        out_ += '}';
    }

    void value(const Json& v) {
        switch (v.type()) {
        case Json::value_t::object: {
            out_ += '{';
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) {
                    out_ += ", ";
                }
                first = false;
                string(it.key());
                out_ += ": ";
                value(it.value());
            }
            out_ += '}';
            break;
        }
        case Json::value_t::array: {
            out_ += '[';
            bool first = true;
            for (const Json& element : v) {
                if (!first) {
                    out_ += ", ";
                }
                first = false;
                value(element);
            }
            out_ += ']';
            break;
        }
        case Json::value_t::string:
            string(v.get_ref<const std::string&>());
            break;
        case Json::value_t::boolean:
            out_ += v.get<bool>() ? "true" : "false";
            break;
        case Json::value_t::number_integer:
            integer(v.get<std::int64_t>());
            break;
        case Json::value_t::number_unsigned:
            integer(v.get<std::uint64_t>());
            break;
        case Json::value_t::number_float:
            fraction(v.get<double>());
            break;
        case Json::value_t::binary:
            // Binary values never come from JSON text; written as their bytes, they at
            // least stay readable JSON.
            out_ += '[';
            for (std::size_t i = 0; i < v.get_binary().size(); ++i) {
                if (i > 0) {
                    out_ += ", ";
                }
                integer(static_cast<unsigned>(v.get_binary()[i]));
            }
            out_ += ']';
            break;
        case Json::value_t::null:
        case Json::value_t::discarded:
            out_ += "null";
            break;
        }
    }

private:
    void quote() { out_ += Wrapped ? "\\\"" : "\""; }
    void backslash() { out_ += Wrapped ? "\\\\" : "\\"; }

    template <typename Int> void integer(Int number) {
        std::array<char, 24> buffer{};
        const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
        out_.append(buffer.data(), result.ptr);
    }

    // The shortest digits that read back as the same double, laid out as a Python
    // float repr does: positional from 1e-4 up to below 1e16 with at least one digit
    // after the point, otherwise d.ddde±XX.
    void fraction(double number) {
        if (!std::isfinite(number)) {
            // JSON has no text for these; they cannot come from parsed text either.
            out_ += "null";
            return;
        }
        std::array<char, 32> buffer{};
        const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number,
                                          std::chars_format::scientific);
        const char* begin = buffer.data();
        const char* end = result.ptr;
        const char* e = static_cast<const char*>(std::memchr(begin, 'e', end - begin));
        int exponent = 0;
        std::from_chars(e[1] == '+' ? e + 2 : e + 1, end, exponent);
        if (exponent < -4 || exponent >= 16) {
            out_.append(begin, end);
            return;
        }
        if (*begin == '-') {
            out_ += '-';
            ++begin;
        }
        std::array<char, 20> digits{};
        std::size_t count = 0;
        for (const char* p = begin; p < e; ++p) {
            if (*p != '.') {
                digits[count++] = *p;
            }
        }
        if (exponent < 0) {
            out_ += "0.";
            out_.append(static_cast<std::size_t>(-exponent - 1), '0');
            out_.append(digits.data(), count);
            return;
        }
        const std::size_t whole = static_cast<std::size_t>(exponent) + 1;
        if (count <= whole) {
            out_.append(digits.data(), count);
            out_.append(whole - count, '0');
            out_ += ".0";
        } else {
            out_.append(digits.data(), whole);
            out_ += '.';
            out_.append(digits.data() + whole, count - whole);
        }
    }

    // Base64 needs no escaping in either form; written in place, in blocks of whole
    // quads, so the output is resized once and filled without per-character appends.
    void base64(std::string_view bytes) {
        static constexpr char alphabet[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
        const std::size_t whole = bytes.size() / 3;
        const std::size_t rest = bytes.size() % 3;
        const std::size_t start = out_.size();
        out_.resize(start + 4 * (whole + (rest != 0 ? 1 : 0)));
        char* out = &out_[start];
        for (std::size_t i = 0; i < whole; ++i, in += 3, out += 4) {
            const unsigned triple = (unsigned{in[0]} << 16) | (unsigned{in[1]} << 8) | in[2];
            out[0] = alphabet[(triple >> 18) & 0x3F];
            out[1] = alphabet[(triple >> 12) & 0x3F];
            out[2] = alphabet[(triple >> 6) & 0x3F];
            out[3] = alphabet[triple & 0x3F];
        }
        if (rest != 0) {
            const unsigned triple =
                (unsigned{in[0]} << 16) | (rest == 2 ? unsigned{in[1]} << 8 : 0);
            out[0] = alphabet[(triple >> 18) & 0x3F];
            out[1] = alphabet[(triple >> 12) & 0x3F];
            out[2] = rest == 2 ? alphabet[(triple >> 6) & 0x3F] : '=';
            out[3] = '=';
        }
    }

    void unicodeEscape(unsigned unit) {
        backslash();
        const char text[5] = {'u', kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF],
                              kHex[(unit >> 4) & 0xF], kHex[unit & 0xF]};
        out_.append(text, 5);
    }

    void codePoint(char32_t cp) {
        if (cp >= 0x10000) {
            const char32_t offset = cp - 0x10000;
            unicodeEscape(0xD800 + static_cast<unsigned>(offset >> 10));
            unicodeEscape(0xDC00 + static_cast<unsigned>(offset & 0x3FF));
        } else {
            unicodeEscape(static_cast<unsigned>(cp));
        }
    }

    // Decodes one UTF-8 sequence starting at `p` (a byte >= 0x80) and returns the byte
    // after it. A malformed sequence stands as U+FFFD for its longest valid prefix (at
    // least one byte), so a bad byte never swallows the good text after it.
    const unsigned char* nonAscii(const unsigned char* p, const unsigned char* end) {
        const unsigned lead = *p;
        int length = 0;
        unsigned low = 0x80;
        unsigned high = 0xBF;
        char32_t cp = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            cp = lead & 0x0F;
            low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
            high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            cp = lead & 0x07;
            low = lead == 0xF0 ? 0x90 : 0x80;  // no overlong forms
            high = lead == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
        } else {
            codePoint(kReplacement);
            return p + 1;
        }
        const unsigned char* q = p + 1;
        for (int i = 1; i < length; ++i, ++q) {
            if (q == end || *q < low || *q > high) {
                codePoint(kReplacement);
                return q;
            }
            cp = (cp << 6) | (*q & 0x3F);
            low = 0x80;
            high = 0xBF;
        }
        codePoint(cp);
        return q;
    }

    void string(const std::string& text) {
        quote();
        const auto* p = reinterpret_cast<const unsigned char*>(text.data());
        const auto* end = p + text.size();
        while (p < end) {
            // Long runs of plain characters (base64 images) are appended at once.
            const auto* run = p;
            while (run < end && *run >= 0x20 && *run < 0x7F && *run != '"' && *run != '\\') {
                ++run;
            }
            out_.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(run - p));
            p = run;
            if (p == end) {
                break;
            }
            const unsigned char c = *p;
            if (c >= 0x80) {
                p = nonAscii(p, end);
                continue;
            }
            ++p;
            switch (c) {
            case '"':
                backslash();
                quote();
                break;
            case '\\':
                backslash();
                backslash();
                break;
            case '\b':
                backslash();
                out_ += 'b';
                break;
            case '\f':
                backslash();
                out_ += 'f';
                break;
            case '\n':
                backslash();
                out_ += 'n';
                break;
            case '\r':
                backslash();
                out_ += 'r';
                break;
            case '\t':
                backslash();
                out_ += 't';
                break;
            default:
                unicodeEscape(c);
                break;
            }
        }
        quote();
    }

    std::string& out_;
};

// A size that the output of plain texts (base64 images above all) does not exceed, so
// the output is allocated once: growing a multi-megabyte string by doubling would copy
// it and touch twice the memory. Reserved but unused memory costs nothing.
std::size_t sizeEstimate(const Json& value) {
    constexpr std::size_t perNode = 32;
    switch (value.type()) {
    case Json::value_t::object: {
        std::size_t size = perNode;
        for (auto it = value.begin(); it != value.end(); ++it) {
            size += it.key().size() + sizeEstimate(it.value());
        }
        return size;
    }
    case Json::value_t::array: {
        std::size_t size = perNode;
        for (const Json& element : value) {
            size += sizeEstimate(element);
        }
        return size;
    }
    case Json::value_t::string:
        return perNode + value.get_ref<const std::string&>().size();
    default:
        return perNode;
    }
}

} // namespace

std::string writeWireJson(const Json& value) {
    std::string out;
    out.reserve(sizeEstimate(value));
    WireWriter<false>(out).value(value);
    return out;
}

std::string wrapBody(const Json& request) {
    std::string out;
    out.reserve(sizeEstimate(request));
    out += '"';
    WireWriter<true>(out).value(request);
    out += '"';
    return out;
}

std::string wrapBodyWithBase64(const Json& request, const std::string& key,
                               std::string_view bytes) {
    std::string out;
    out.reserve(sizeEstimate(request) + key.size() + 4 * (bytes.size() / 3 + 1) + 64);
    out += '"';
    WireWriter<true>(out).objectWithBase64(request, key, bytes);
    out += '"';
    return out;
}

} // namespace vardeen
