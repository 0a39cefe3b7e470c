#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace vardeen {

class ServiceDatabase;
class ServiceLog;
class SessionTokens;

// The identity platform's e-mail and password accounts as its REST API serves them
// (sign-up, sign-in, password-reset code), plus the reset page that the "e-mail"
// link opens. Reset mails go to the log and to files in the outbox folder.
class IdentityApi {
public:
    IdentityApi(ServiceDatabase& database, SessionTokens& tokens, ServiceLog& log,
                std::filesystem::path outbox);

    void install(httplib::Server& server);
    // Reset links name the port the service listens on.
    void setPort(int port) { port_ = port; }

private:
    void signUp(const httplib::Request& request, httplib::Response& response);
    void signIn(const httplib::Request& request, httplib::Response& response);
    void sendOobCode(const httplib::Request& request, httplib::Response& response);
    void resetPage(const httplib::Request& request, httplib::Response& response);
    void resetPassword(const httplib::Request& request, httplib::Response& response);

    void writeResetMail(const std::string& email, const std::string& link);
    // Argon2id takes 64 MiB per hash; this bounds how many run at once.
    std::string hashBounded(const std::string& password);
    bool matchesBounded(const std::string& hash, const std::string& password);
    void enterHashing();
    void leaveHashing();

    ServiceDatabase& database_;
    SessionTokens& tokens_;
    ServiceLog& log_;
    std::filesystem::path outbox_;
    int port_ = 0;
    std::mutex hashMutex_;
    std::condition_variable hashFree_;
    int hashing_ = 0;
};

} // namespace vardeen
