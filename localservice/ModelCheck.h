#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

namespace vardeen {

// The bounds of a wound model's check in a process of its own. The shipped model checks
// (its file read, imported, run once on the reference canvas and compared with its
// manifest, the program's start included) in 0.3 s in a release build, 0.8 s in a debug
// build and 1.3 s under the sanitizers on a loaded machine, within about 250 MB of
// address space; the bounds leave a margin of 15 times and more, and stop a crafted file
// that would take minutes or gigabytes.
struct ModelCheckLimits {
    std::chrono::milliseconds time{20000};
    // Address space of the checking process, the program's own libraries included.
    std::size_t memoryBytes = std::size_t{2} << 30;
};

// Checks the wound model at `model` in a child process, `program check-model MODEL` (the
// service's own program, which runs checkModelHere), so that a file that makes OpenCV's
// importer divide by zero, abort or run away ends the child and never the caller. Empty
// when the model passed; else a sentence naming the model that says why it cannot be used.
std::string checkModelApart(const std::filesystem::path& program,
                            const std::filesystem::path& model,
                            const ModelCheckLimits& limits = {});

// The child's side: loads and checks the model in this process, writes the sentence that
// says why it cannot be used (if it cannot) to standard output, and gives the exit status.
int checkModelHere(const std::string& model);

} // namespace vardeen
