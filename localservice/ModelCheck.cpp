/*
 * Tries a wound model file in a separate process, so that a file which crashes the reader, hangs
 * it or exhausts its memory ends that process and not the caller. The parent forks and executes
 * the given program with the model's path, collects its standard output through a pipe, and turns
 * the way it ended into either an empty string or one sentence. The in-process half loads the
 * model and reports through exactly that channel: an exit status and a last line of text.
 */
#include "localservice/ModelCheck.h"

#include "localservice/measure/WoundModel.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <vector>

namespace vardeen {
namespace {

// What the child says at most; its verdict is one sentence.
constexpr std::size_t kMaxVerdictBytes = 4096;
// Differs from EXIT_SUCCESS and EXIT_FAILURE, so the parent can tell a program that never started
// from a rejected model.
constexpr int kCannotRun = 127;

// A sanitizer reserves terabytes of address space for its shadow memory, so a bound on the
// address space would stop the program before it starts; such builds bound the time alone.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kBoundAddressSpace = false;
#else
constexpr bool kBoundAddressSpace = true;
#endif

// Trailing newlines go first, or the result would be empty: "a\nb\n" gives "b".
std::string lastLine(std::string text) {
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    const auto start = text.rfind('\n');
    return start == std::string::npos ? text : text.substr(start + 1);
}

// Between fork and exec only calls that are safe in the child of a threaded process.
[[noreturn]] void execChild(int out, const std::vector<char*>& argv, std::size_t memoryBytes) {
    const int devNull = ::open("/dev/null", O_RDONLY);
    if (devNull < 0 || ::dup2(devNull, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0) {
        ::_exit(kCannotRun);
    }
    ::close_range(3, ~0u, 0);
    // A signal mask survives exec, so whatever the forking thread had blocked would stay blocked
    // in the program.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (kBoundAddressSpace) {
        // The hard limit equals the soft one, so an unprivileged program cannot raise it again.
        const rlimit bound{memoryBytes, memoryBytes};
        ::setrlimit(RLIMIT_AS, &bound);
    }
    ::execv(argv[0], argv.data());
    ::_exit(kCannotRun);
}

} // namespace

// An empty result means the model loaded; anything else is the sentence to report.
std::string checkModelApart(const std::filesystem::path& program,
                            const std::filesystem::path& model, const ModelCheckLimits& limits) {
    const std::string modelText = model.string();
    const std::string cannot = "the wound model " + modelText + " cannot be used: ";
    // The path is one argument of the program, never text for a shell.
    std::string programText = program.string();
    std::string command = "check-model";
    std::string argument = modelText;
    // Built before the fork because the child must not allocate; the closing null ends the list
    // for execv.
    const std::vector<char*> argv{programText.data(), command.data(), argument.data(), nullptr};
    int pipeFds[2];
    // Close-on-exec keeps both ends out of executed programs; the copy dup2 makes on standard
    // output lacks the flag and stays open.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return "cannot check the wound model " + modelText + ": " + std::strerror(errno);
    }
    const pid_t child = ::fork();
    if (child == 0) {
        execChild(pipeFds[1], argv, limits.memoryBytes);
    }
    ::close(pipeFds[1]);
    if (child < 0) {
        ::close(pipeFds[0]);
        return "cannot check the wound model " + modelText + ": " + std::strerror(errno);
    }

    // Reads what the child says until it closes its output and is reaped, or kills it
    // when its time is up.
    const auto deadline = std::chrono::steady_clock::now() + limits.time;
    std::string said;
    // End of output and end of process are awaited separately, as either can come first. End of
    // file can arrive only because the parent has closed its own writing end.
    bool open = true;
    bool reaped = false;
    bool lost = false;
    bool outOfTime = false;
    int status = 0;
    while (open || !reaped) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(child, SIGKILL);
            if (!reaped) {
                ::waitpid(child, &status, 0);
            }
            outOfTime = true;
            break;
        }
        if (open) {
            pollfd readable{pipeFds[0], POLLIN, 0};
            // Capped at 100 ms so that a silent child is still polled for its exit; with 30 ms
            // left it waits 30.
            const int wait = static_cast<int>(std::min<long long>(left.count(), 100));
            if (::poll(&readable, 1, wait) > 0) {
                char chunk[1024];
                const ssize_t got = ::read(pipeFds[0], chunk, sizeof chunk);
                if (got > 0) {
                    said.append(chunk, static_cast<std::size_t>(got));
                    if (said.size() > kMaxVerdictBytes) {
                        // Drops the oldest bytes, since the verdict is the last line: 4096 held
                        // plus 1024 read loses the first 1024.
                        said.erase(0, said.size() - kMaxVerdictBytes);
                    }
                } else if (got == 0 || errno != EINTR) {
                    open = false;
                }
            }
        } else {
            ::usleep(10000);
        }
        if (!reaped) {
            const pid_t done = ::waitpid(child, &status, WNOHANG);
            if (done == child) {
                reaped = true;
            } else if (done < 0 && errno != EINTR) {
                // The child can no longer be waited for, so status keeps its initial 0.
                reaped = lost = true;
            }
        }
    }
    ::close(pipeFds[0]);

    // Must precede the status tests, where that 0 would read as success. Likewise a timeout is
    // tested before signals, or the parent's own SIGKILL would be reported as a crash.
    if (lost) {
        return "cannot check the wound model " + modelText + ": the end of its check was lost";
    }
    if (outOfTime) {
        return cannot + "its check took longer than " + std::to_string(limits.time.count()) +
               " ms and was stopped";
    }
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        return cannot + "reading it ended its check with signal " + std::to_string(signal) + " (" +
               strsignal(signal) + ")";
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == EXIT_SUCCESS) {
        return {};
    }
    const std::string verdict = lastLine(said);
    // A failure without any text falls through to the general sentence with the status number.
    if (code == EXIT_FAILURE && !verdict.empty()) {
        return verdict;
    }
    if (code == kCannotRun) {
        return "cannot check the wound model " + modelText + ": " + programText +
               " cannot be run to check it";
    }
    return cannot + "its check ended with status " + std::to_string(code);
}

int checkModelHere(const std::string& model) {
    try {
        // Built only to see whether loading throws; it is destroyed on return.
        const measure::WoundModel checked(model);
        return EXIT_SUCCESS;
    } catch (const measure::WoundModelError& error) {
        // Printed without a prefix and passed on unchanged by the parent, so the message has to
        // stand as a full sentence.
        std::cout << error.what() << std::endl;
    } catch (const std::bad_alloc&) {
        std::cout << "the wound model " << model << " cannot be used: it needs more memory than "
                  << "a wound model may take" << std::endl;
    } catch (const std::exception& error) {
        std::cout << "the wound model " << model << " cannot be used: " << error.what()
                  << std::endl;
    }
    return EXIT_FAILURE;
}

} // namespace vardeen
