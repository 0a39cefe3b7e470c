#pragma once

#include "service/Outcome.h"

#include <string>
#include <string_view>
#include <vector>

namespace vardeen {

// Replaces the file at `path` with the concatenation of `parts`, so that the new content
// is whole on disk before it takes the file's name: a temporary file beside the target is
// written, synced and renamed over it, and the folder is synced. Every write, sync, close
// and rename is checked; on any failure the temporary file is removed, an existing file of
// that name is left untouched and the error text says what failed. Temporary files of the
// same target left behind by an earlier save that never finished are removed first.
//
// The new file's permissions follow the umask like those of any other new file, or, for
// files that hold accounts or reset links, let only the owner read and write it whatever
// the umask.
enum class FileReaders { AsUmask, OwnerOnly };
Outcome<bool> replaceFileDurably(const std::string& path,
                                 const std::vector<std::string_view>& parts,
                                 FileReaders readers = FileReaders::AsUmask);

// A write past the file-size limit (RLIMIT_FSIZE) raises SIGXFSZ, which ends the process
// by default; ignored, the write fails with EFBIG and the save reports it like one on a
// full disk. Called once at the start of a program that saves files.
void ignoreFileSizeLimitSignal();

} // namespace vardeen
