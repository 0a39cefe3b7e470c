#pragma once

#include "localservice/LocalService.h"
#include "service/Json.h"

#include <httplib.h>

#include <QtGlobal>

#include <memory>
#include <string>

// Starts the local service on a free loopback port with its data in `dataDir`, the shipped
// wound model and `user` signed up, as the service tests need it; nothing (with a warning)
// when it does not start.
inline std::unique_ptr<vardeen::LocalService>
startServiceWithUser(vardeen::LocalService::Options options, const std::string& dataDir,
                     const std::string& user, int& port) {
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
    vardeen::Json update = vardeen::Json::object();
    update["action"] = "new_user";
    update["user"] = user;
    update["plan_type"] = "";
    httplib::Client client("127.0.0.1", port);
    client.Post("/update", vardeen::wrapBody(update), "application/json");
    return service;
}
