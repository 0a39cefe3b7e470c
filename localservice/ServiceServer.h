#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vardeen {

// The HTTP server of vardeen-service. One reader thread waits on every open connection
// and gathers each request whole (request line, headers and a body of known length)
// before a worker sees it, so a client that sends slowly holds no worker: a worker only
// ever parses bytes that are there, runs the handler and writes the reply. Every request
// must arrive within a deadline that counts from its first byte, and the connections of
// one address and of all addresses are capped.
class ServiceServer : public httplib::Server {
public:
    // The time-outs between reads and writes, the wait for the next request of a
    // connection, the requests per connection and the largest body are httplib's own
    // settings of the server.
    struct Limits {
        std::size_t workers = 16;
        // From the first byte of a request to its last, however the bytes trickle in.
        std::chrono::milliseconds requestDeadline{10000};
        std::size_t connectionsPerAddress = 64;
        std::size_t connections = 512;
        std::size_t maxHeaderBytes = 64 * 1024;
        // Body bytes the reader thread holds at once, counted as they arrive; a body that
        // would go beyond this is read by its worker.
        std::size_t gatherBudgetBytes = 256u * 1024u * 1024u;
        // The largest body a request to a path (as the request line writes it, without its
        // query) may state; beyond it the request gets 413 before its body is read. Without
        // it, httplib's own largest body holds for every path.
        std::function<std::size_t(std::string_view path)> maxBodyBytes;
    };

    explicit ServiceServer(Limits limits);
    ~ServiceServer() override;
    ServiceServer(const ServiceServer&) = delete;
    ServiceServer& operator=(const ServiceServer&) = delete;

    // Binds 127.0.0.1 at that port, or a free one for 0, and listens with a queue of
    // waiting connects as long as the system allows; the port, or -1.
    int bindLoopback(int port);

    // Runs on the worker after each request, however it ended.
    void setRequestEnd(std::function<void()> requestEnd);

    // Closes every waiting connection and lets the workers finish the requests they
    // hold; after httplib::Server::stop(). Safe to call more than once.
    void shutdown();

    // One client connection and what has arrived of its next request.
    struct Connection {
        int fd = -1;
        std::string address;
        int port = 0;
        std::string buffer;
        // How far the end of the headers has been looked for.
        std::size_t scanned = 0;
        // The bytes of the request's headers and of the whole request, once its headers
        // are there.
        std::size_t headBytes = 0;
        std::size_t requestBytes = 0;
        // Of the gathering budget, held for the part of the body that has arrived.
        std::size_t reserved = 0;
        // Whether a request has begun to arrive; since when it has, or since when the
        // connection has waited for one.
        bool started = false;
        std::chrono::steady_clock::time_point since;
        // The peer has finished sending.
        bool ended = false;
        // Bytes of a refused body still to be read and dropped after the refusal, so that
        // a client still sending does not lose the reply to a reset.
        std::size_t dropping = 0;
        std::size_t served = 0;
    };

private:
    enum class Gather { Waiting, Ready, Refused };

    bool process_and_close_socket(socket_t sock) override;

    void startThreads();
    void readLoop();
    // Whether the request in the buffer may go to a worker; a refusal has been written.
    Gather gather(Connection& connection);
    // Whether the connection's request is still arriving and what arrived of its body is
    // held in the gathering budget; false once it is whole or must go to a worker as is.
    bool holdArrived(Connection& connection);
    bool reserve(std::size_t bytes);
    void release(std::size_t bytes);
    void dispatch(Connection connection);
    void work();
    void serve(Connection connection);
    void giveBack(Connection connection);
    void close(Connection& connection);
    void wake();

    const Limits limits_;
    std::function<void()> requestEnd_;

    std::mutex mutex_;
    std::condition_variable jobReady_;
    bool stopping_ = false;
    bool shutDown_ = false;
    std::vector<Connection> inbox_;
    std::deque<Connection> jobs_;
    std::map<std::string, std::size_t> perAddress_;
    std::size_t open_ = 0;
    std::size_t gathering_ = 0;

    std::once_flag started_;
    int wakeFd_ = -1;
    std::thread reader_;
    std::vector<std::thread> workers_;
};

} // namespace vardeen
