#include "service/DurableFile.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <random>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vardeen {
namespace {

constexpr char kNameCharacters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t kSuffixLength = 6;
constexpr std::string_view kTemporaryEnd = ".saving";

std::string errnoText(int error) {
    return std::generic_category().message(error);
}

bool isNameCharacter(char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
}

// The folder of `path` with its trailing separator ("" for a bare name) and the name.
std::pair<std::string, std::string> splitPath(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {std::string(), path};
    }
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

std::string temporaryPrefix(std::string_view targetName) {
    return "." + std::string(targetName) + ".";
}

// A temporary file of a save of `targetName`, as in ".arm_detect.jpg.Ab12yZ.saving": hidden,
// and named so that nothing of the user's is taken for one.
bool isTemporaryFileOf(std::string_view name, std::string_view targetName) {
    const std::string prefix = temporaryPrefix(targetName);
    if (name.size() != prefix.size() + kSuffixLength + kTemporaryEnd.size() ||
        name.substr(0, prefix.size()) != prefix ||
        name.substr(name.size() - kTemporaryEnd.size()) != kTemporaryEnd) {
        return false;
    }
    for (const char ch : name.substr(prefix.size(), kSuffixLength)) {
        if (!isNameCharacter(ch)) {
            return false;
        }
    }
    return true;
}

// A crash between creating the temporary file and renaming it leaves it behind; its
// name says which target it belonged to, so the next save of that target removes it.
void removeStaleTemporaries(const std::string& folder, const std::string& name) {
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) {
        return;
    }
    while (const dirent* entry = readdir(dir)) {
        if (!isTemporaryFileOf(entry->d_name, name)) {
            continue;
        }
        const std::string stale = folder + entry->d_name;
        struct stat info {};
        if (lstat(stale.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            unlink(stale.c_str());
        }
    }
    closedir(dir);
}

// Creates a new temporary file beside the target with the permissions it is to have.
int createTemporary(const std::string& folder, const std::string& name, FileReaders readers,
                    std::string& temporary) {
    static std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kNameCharacters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = folder + temporaryPrefix(name);
        for (std::size_t i = 0; i < kSuffixLength; ++i) {
            temporary += kNameCharacters[pick(generator)];
        }
        temporary += kTemporaryEnd;
        const bool ownerOnly = readers == FileReaders::OwnerOnly;
        const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                            ownerOnly ? 0600 : 0666);
        // The umask can only take permissions away; set, they stay exactly 0600.
        if (fd >= 0 && ownerOnly && fchmod(fd, 0600) != 0) {
            const int error = errno;
            close(fd);
            unlink(temporary.c_str());
            errno = error;
            return -1;
        }
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

bool writeWhole(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (written == 0) {
            errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// After the rename the folder's entry must reach the disk too, or a power cut can bring
// back the old file. File systems that cannot sync a folder say so with EINVAL.
bool syncFolder(const std::string& folder) {
    const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool synced = fsync(fd) == 0 || errno == EINVAL;
    const int error = errno;
    close(fd);
    errno = error;
    return synced;
}

} // namespace

Outcome<bool> replaceFileDurably(const std::string& path,
                                 const std::vector<std::string_view>& parts, FileReaders readers) {
    const auto [folder, name] = splitPath(path);
    const auto fail = [&path](const char* doing, int error) {
        return Outcome<bool>::failure("the file " + path + " could not be " + doing + " (" +
                                      errnoText(error) + ")");
    };
    if (name.empty()) {
        return fail("written", EISDIR);
    }
    removeStaleTemporaries(folder, name);

    std::string temporary;
    const int fd = createTemporary(folder, name, readers, temporary);
    if (fd < 0) {
        return fail("written", errno);
    }
    const auto abandon = [&](const char* doing, int error, bool open) {
        if (open) {
            close(fd);
        }
        unlink(temporary.c_str());
        return fail(doing, error);
    };
    for (const std::string_view part : parts) {
        if (!writeWhole(fd, part)) {
            return abandon("written", errno, true);
        }
    }
    if (fdatasync(fd) != 0) {
        return abandon("written to the disk", errno, true);
    }
    if (close(fd) != 0) {
        return abandon("written", errno, false);
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        return abandon("replaced", errno, false);
    }
    if (!syncFolder(folder)) {
        return fail("written to the disk", errno);
    }
    return Outcome<bool>::success(true);
}

void ignoreFileSizeLimitSignal() {
    std::signal(SIGXFSZ, SIG_IGN);
}

} // namespace vardeen
