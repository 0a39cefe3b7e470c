/*
 * Prints the program name and the VARDEEN_VERSION macro when --version is the sole argument;
 * otherwise prints nothing and returns false.
 */
#include "core/Version.h"

#include <cstring>
#include <iostream>

namespace vardeen {

const char* versionNumber() {
    return VARDEEN_VERSION;
}

bool printVersionIfAsked(int argc, char** argv, const char* program) {
    if (argc != 2 || std::strcmp(argv[1], "--version") != 0) {
        return false;
    }
    std::cout << program << ' ' << versionNumber() << std::endl;
    return true;
}

} // namespace vardeen
