#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

// An HTTP server on 127.0.0.1 with an ephemeral port, run on its own thread, that
// records every request and answers each path with the reply a test sets.
class FakeHttpServer {
public:
    struct Request {
        std::string method;
        std::string path;
        std::string query;
        std::string body;
        std::multimap<std::string, std::string> headers;
    };
    struct Reply {
        int status = 200;
        std::string body = "{}";
        std::string contentType = "application/json";
        int delayMs = 0;
    };

    FakeHttpServer();
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    int port() const { return port_; }
    std::string baseUrl() const;

    // The reply for a path (without query); paths without a reply get 404 and "{}".
    void setReply(const std::string& path, Reply reply);
    std::vector<Request> requests() const;
    void clearRequests();

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, Reply> replies_;
    std::vector<Request> requests_;
};
