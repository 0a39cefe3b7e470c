#pragma once

#include "localservice/LocalService.h"
#include "service/Json.h"
#include "support/SignedUp.h"

#include <httplib.h>

#include <QtGlobal>

#include <memory>
#include <string>

// Starts the local service on a free loopback port with its data in `dataDir`, the shipped
// wound model and `user` signed up with a user record, as the service tests need it, and
// gives the token of that sign-up; nothing (with a warning) when it does not start.
inline std::unique_ptr<vardeen::LocalService>
startServiceWithUser(vardeen::LocalService::Options options, const std::string& dataDir,
                     const std::string& user, int& port, std::string& token) {
    options.dataDir = dataDir;
    options.port = 0;
    options.woundModel = VARDEEN_WOUND_MODEL;
    options.modelChecker = VARDEEN_SERVICE_PROGRAM;
    options.log = [](const std::string&) {
    };
    auto service = std::make_unique<vardeen::LocalService>(options);
    const auto started = service->start();
    if (!started.ok()) {
        qWarning("%s", started.error.c_str());
        return nullptr;
    }
    port = *started.value;
    token = signUpWithRecord(port, user);
    if (token.empty()) {
        qWarning("%s could not be signed up", user.c_str());
    }
    return service;
}
