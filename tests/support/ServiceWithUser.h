#pragma once

#include "localservice/LocalService.h"
#include "service/Json.h"
#include "support/SignedUp.h"

#include <httplib.h>

#include <QtGlobal>

#include <memory>
#include <string>
#include <utility>

// Starts the local service on a free loopback port with its data in `dataDir` and the
// wound model at `model` (the shipped one unless given), and gives its port; nothing (with
// a warning) when it does not start.
inline std::unique_ptr<vardeen::LocalService>
startLocalService(vardeen::LocalService::Options options, const std::string& dataDir, int& port,
                  const std::string& model = VARDEEN_WOUND_MODEL) {
    options.dataDir = dataDir;
    options.port = 0;
    options.woundModel = model;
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
    return service;
}

// The local service as startLocalService starts it, with `user` signed up with a user
// record, as the service tests need it, and the token of that sign-up.
inline std::unique_ptr<vardeen::LocalService>
startServiceWithUser(vardeen::LocalService::Options options, const std::string& dataDir,
                     const std::string& user, int& port, std::string& token) {
    auto service = startLocalService(std::move(options), dataDir, port);
    if (!service) {
        return nullptr;
    }
    token = signUpWithRecord(port, user);
    if (token.empty()) {
        qWarning("%s could not be signed up", user.c_str());
    }
    return service;
}
