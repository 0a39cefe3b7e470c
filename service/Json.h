#pragma once

#include "service/Outcome.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace vardeen {

// ordered_json keeps member order and tells 10 from 10.0 from 1e1, both of which
// the wire form and the report texts depend on.
using Json = nlohmann::ordered_json;

// Bounds for text that comes from outside (reply bodies, result files, request bodies).
// An object finds a member by its key in a linear search, so members cost quadratic
// time in the members of one object; every value costs memory many times its two bytes
// of text ("0,"). Each bound is checked as a key or a list element is read, before it is
// stored, so a text beyond them costs no more than the bounds allow. The protocol's
// objects have a dozen members; its largest texts a few thousand in all. Its longest
// list is a hand-drawn outline of at most 100,000 points of two numbers each.
struct JsonLimits {
    std::size_t maxBytes = 256u * 1024u * 1024u;
    int maxDepth = 64;
    std::size_t maxMembers = 1000;
    std::size_t maxTotalMembers = 100000;
    std::size_t maxElements = 100000;
    std::size_t maxTotalElements = 1000000;
};

// Parses JSON text from outside; text past the limits or malformed is a failure.
Outcome<Json> parseJson(std::string_view text, const JsonLimits& limits = {});

// Writes a value in the wire form: members in order, ", " and ": ", ASCII only with
// \uXXXX escapes, shortest round-trip numbers.
std::string writeWireJson(const Json& value);

// The wrapped body of a POST: the wire text of the request written as one JSON string.
std::string wrapBody(const Json& request);

// wrapBody of the object `request` with one more member, `key`, last: the base64 text
// (standard alphabet, padded, no line breaks) of `bytes`, encoded straight into the
// body. An image is the bulk of a body; as a separate text it would be allocated and
// copied twice more.
std::string wrapBodyWithBase64(const Json& request, const std::string& key, std::string_view bytes);

} // namespace vardeen
