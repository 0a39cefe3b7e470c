#pragma once

namespace vardeen {

// The release number, the one the package carries.
const char* versionNumber();

// `PROGRAM --version` prints "PROGRAM VERSION" and asks the caller to end with success;
// checked before anything else starts, so it works without a display or a data folder.
bool printVersionIfAsked(int argc, char** argv, const char* program);

} // namespace vardeen
