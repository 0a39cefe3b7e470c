/*
 * Keeps one process-wide string behind a mutex; both accessors must be used under that lock, which
 * dropping takes through holdSignInToken.
 */
#include "service/SignInToken.h"

#include <mutex>
#include <utility>

namespace vardeen {
namespace {

std::mutex& tokenMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& heldToken() {
    static std::string token;
    return token;
}

} // namespace

void holdSignInToken(std::string token) {
    std::lock_guard<std::mutex> lock(tokenMutex());
    heldToken() = std::move(token);
}

void dropSignInToken() {
    holdSignInToken({});
}

std::string signInToken() {
    std::lock_guard<std::mutex> lock(tokenMutex());
    // The copy is made before the lock is released.
    return heldToken();
}

} // namespace vardeen
