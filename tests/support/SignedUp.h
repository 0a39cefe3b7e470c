#pragma once

#include "service/Json.h"

#include <httplib.h>

#include <string>

// The header with which a request of the analysis protocol names its caller's sign-in.
inline httplib::Headers bearer(const std::string& token) {
    return {{"Authorization", "Bearer " + token}};
}

// Signs `user` up with the service at `port`, as the client's sign-up screen does (or in,
// when a data folder kept from before has the account), and makes the user record with
// that sign-in's token; the token, or nothing when a step was refused.
inline std::string signUpWithRecord(int port, const std::string& user,
                                    const std::string& password = "test-pass-1") {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(30, 0);
    vardeen::Json account = vardeen::Json::object();
    account["email"] = user;
    account["password"] = password;
    account["returnSecureToken"] = true;
    const auto call = [&](const char* operation) {
        const auto answer =
            client.Post(std::string("/identitytoolkit.googleapis.com/v1/accounts:") + operation,
                        {{"X-Goog-Api-Key", "local-test-key"}}, vardeen::writeWireJson(account),
                        "application/json");
        return answer && answer->status == 200 ? vardeen::parseJson(answer->body)
                                               : vardeen::Outcome<vardeen::Json>{};
    };
    auto reply = call("signUp");
    if (!reply.ok()) {
        reply = call("signInWithPassword");
    }
    if (!reply.ok() || !(*reply.value)["idToken"].is_string()) {
        return {};
    }
    const std::string token = (*reply.value)["idToken"].get<std::string>();
    vardeen::Json update = vardeen::Json::object();
    update["action"] = "new_user";
    update["user"] = user;
    update["plan_type"] = "";
    const auto made =
        client.Post("/update", bearer(token), vardeen::wrapBody(update), "application/json");
    return made && made->status == 200 ? token : std::string();
}
