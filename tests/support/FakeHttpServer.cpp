/*
 * Answers HTTP requests on a background thread from a table of replies keyed by path, while the
 * test's thread fills that table and reads back what arrived. The two sides share the table and
 * the request log, and each access to either takes the same mutex.
 */
#include "FakeHttpServer.h"

#include <httplib.h>

#include <chrono>

FakeHttpServer::FakeHttpServer()
    : server_(std::make_unique<httplib::Server>()) {
    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        Reply reply;
        reply.status = 404;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            Request recorded{request.method, request.path, {}, request.body, {}};
            for (const auto& [key, value] : request.params) {
                // Rebuilt from the parsed parameters, not the raw query: a=1 and b=2 give
                // "a=1&b=2", with values left decoded.
                recorded.query += (recorded.query.empty() ? "" : "&") + key + "=" + value;
            }
            for (const auto& header : request.headers) {
                recorded.headers.insert(header);
            }
            requests_.push_back(std::move(recorded));
            const auto found = replies_.find(request.path);
            if (found != replies_.end()) {
                reply = found->second;
            }
        }
        // Sleeps on a copy of the reply with the mutex released, so a slow answer does not block
        // setReply or requests.
        if (reply.delayMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(reply.delayMs));
        }
        response.status = reply.status;
        response.set_content(reply.body, reply.contentType.c_str());
    };
    server_->Get(".*", handler);
    server_->Post(".*", handler);
    server_->set_payload_max_length(512u * 1024u * 1024u);
    // Bound before the thread starts, so port_ is settled by the time baseUrl reads it.
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

FakeHttpServer::~FakeHttpServer() {
    // Stopping makes the listen call return; without it the join would wait forever.
    server_->stop();
    thread_.join();
}

std::string FakeHttpServer::baseUrl() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void FakeHttpServer::setReply(const std::string& path, Reply reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_[path] = std::move(reply);
}

std::vector<FakeHttpServer::Request> FakeHttpServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void FakeHttpServer::clearRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
}
