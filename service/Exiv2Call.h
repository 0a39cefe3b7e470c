#pragma once

#include "service/Outcome.h"

#include <exiv2/exiv2.hpp>

#include <exception>
#include <string>

namespace vardeen {

// Every Exiv2 call of the program goes through here: Exiv2 reports failures by
// exceptions and writes warnings to standard error, and neither may reach the caller.
template <typename T, typename Fn> Outcome<T> withExiv2(const std::string& what, Fn&& fn) {
    static const bool muted = [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        return true;
    }();
    (void)muted;
    try {
        return fn();
    } catch (const Exiv2::AnyError& error) {
        return Outcome<T>::failure(what + ": " + error.what());
    } catch (const std::exception& error) {
        return Outcome<T>::failure(what + ": " + error.what());
    }
}

// The Exif key of the comment that holds the result metadata.
constexpr const char* kUserCommentKey = "Exif.Photo.UserComment";

// The character code that opens a UserComment in UTF-16: "UNICODE" and one zero byte.
constexpr char kUnicodeCode[8] = {'U', 'N', 'I', 'C', 'O', 'D', 'E', '\0'};

} // namespace vardeen
