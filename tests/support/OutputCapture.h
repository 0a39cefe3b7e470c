#pragma once

#include <cstdio>
#include <string>
#include <unistd.h>

// Sends what the process writes to standard output or standard error into a temporary
// file while it lives, so a test can read it back (and check that secrets never show).
class OutputCapture {
public:
    explicit OutputCapture(FILE* stream)
        : stream_(stream)
        , file_(std::tmpfile()) {
        std::fflush(stream_);
        saved_ = dup(fileno(stream_));
        dup2(fileno(file_), fileno(stream_));
    }
    ~OutputCapture() {
        std::fflush(stream_);
        dup2(saved_, fileno(stream_));
        close(saved_);
        std::fclose(file_);
    }
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    std::string text() const {
        std::fflush(stream_);
        std::string captured;
        std::rewind(file_);
        char buffer[4096];
        std::size_t read = 0;
        while ((read = std::fread(buffer, 1, sizeof buffer, file_)) > 0) {
            captured.append(buffer, read);
        }
        std::fseek(file_, 0, SEEK_END);
        return captured;
    }

private:
    FILE* stream_;
    FILE* file_;
    int saved_ = -1;
};
