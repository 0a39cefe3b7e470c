#include "localservice/ServiceServer.h"

#include "service/Json.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace vardeen {
namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;
using Connection = ServiceServer::Connection;

// What the reader thread reads of one connection before it looks at the others.
constexpr std::size_t kReadRound = 1024 * 1024;

// httplib hands each accepted socket over on its accepting thread: the hand-over only
// files the socket with the reader thread, so it needs no pool of its own.
class HandOver : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

// Whether fd is ready for the events within the wait; false on time-out or failure.
bool waitFor(int fd, short events, Milliseconds wait) {
    if (wait.count() <= 0) {
        return false;
    }
    pollfd entry{fd, events, 0};
    int result = 0;
    do {
        result = ::poll(&entry, 1, static_cast<int>(std::min<long long>(wait.count(), 60000)));
    } while (result < 0 && errno == EINTR);
    return result > 0;
}

bool peerOf(int fd, std::string& address, int& port) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        return false;
    }
    char text[INET6_ADDRSTRLEN] = {};
    if (storage.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        port = ntohs(in->sin_port);
    } else if (storage.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        port = ntohs(in6->sin6_port);
    } else {
        return false;
    }
    address = text;
    return true;
}

// A refusal written by the reader thread itself, without a worker; the connection closes.
void refuse(int fd, int status, const char* reason, const std::string& sentence) {
    Json body = Json::object();
    body["error"] = sentence;
    const std::string text = writeWireJson(body);
    std::string reply =
        "HTTP/1.1 " + std::to_string(status) + " " + reason +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(text.size()) +
        "\r\nConnection: close\r\n";
    if (status == 503) {
        reply += "Retry-After: 1\r\n";
    }
    reply += "\r\n" + text;
    // Best effort: a client that reads nothing gets nothing, and no thread waits for it.
    [[maybe_unused]] const auto sent =
        ::send(fd, reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

bool sameLetters(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// The value of the first header of that name in a request head, names compared without
// regard to case.
std::optional<std::string_view> headerValue(std::string_view head, std::string_view name) {
    std::size_t line = head.find("\r\n");
    while (line != std::string_view::npos && line + 2 < head.size()) {
        const std::size_t start = line + 2;
        const std::size_t end = head.find("\r\n", start);
        const std::string_view text =
            head.substr(start, (end == std::string_view::npos ? head.size() : end) - start);
        const std::size_t colon = text.find(':');
        if (colon != std::string_view::npos && sameLetters(trimmed(text.substr(0, colon)), name)) {
            return trimmed(text.substr(colon + 1));
        }
        line = end;
    }
    return std::nullopt;
}

// The path of a request head's request line ("POST /update?x HTTP/1.1" gives "/update").
std::string_view requestPath(std::string_view head) {
    const std::size_t start = head.find(' ');
    if (start == std::string_view::npos) {
        return {};
    }
    const std::size_t end = head.find_first_of(" ?\r", start + 1);
    return head.substr(start + 1, (end == std::string_view::npos ? head.size() : end) - start - 1);
}

std::optional<std::size_t> decimal(std::string_view text) {
    if (text.empty() || text.size() > 18 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::size_t value = 0;
    for (const char c : text) {
        value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    return value;
}

// Reads what has arrived, up to one round; false when the connection failed. A peer that
// has finished sending is marked, as its last request may still want a reply.
bool receive(Connection& connection) {
    char chunk[64 * 1024];
    std::size_t round = 0;
    while (round < kReadRound) {
        const ssize_t received = ::recv(connection.fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (received > 0) {
            connection.buffer.append(chunk, static_cast<std::size_t>(received));
            round += static_cast<std::size_t>(received);
        } else if (received == 0) {
            connection.ended = true;
            return true;
        } else if (errno != EINTR) {
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
    }
    return true;
}

// One request to httplib: first the bytes the reader thread gathered, then, for a body
// it left to the worker, the socket, but never past the request's deadline.
class RequestStream : public httplib::Stream {
public:
    RequestStream(Connection& connection, Clock::time_point deadline, Milliseconds readWait,
                  Milliseconds writeWait)
        : connection_(connection)
        , buffer_(std::move(connection.buffer))
        , deadline_(deadline)
        , readWait_(readWait)
        , writeWait_(writeWait) {}

    bool is_readable() const override {
        return position_ < buffer_.size() || waitFor(connection_.fd, POLLIN, nextReadWait());
    }
    bool is_writable() const override { return waitFor(connection_.fd, POLLOUT, writeWait_); }

    ssize_t read(char* ptr, size_t size) override {
        if (position_ == buffer_.size()) {
            const ssize_t filled = fill();
            if (filled <= 0) {
                return filled;
            }
        }
        const std::size_t count = std::min(size, buffer_.size() - position_);
        std::memcpy(ptr, buffer_.data() + position_, count);
        position_ += count;
        return static_cast<ssize_t>(count);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!waitFor(connection_.fd, POLLOUT, writeWait_)) {
            failed_ = true;
            return -1;
        }
        const ssize_t sent = ::send(connection_.fd, ptr, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                return 0;
            }
            failed_ = true;
        }
        return sent;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = connection_.address;
        port = connection_.port;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage storage{};
        socklen_t length = sizeof storage;
        ip.clear();
        port = 0;
        if (::getsockname(connection_.fd, reinterpret_cast<sockaddr*>(&storage), &length) == 0 &&
            storage.ss_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
            ip = text;
            port = ntohs(in->sin_port);
        }
    }
    socket_t socket() const override { return connection_.fd; }

    bool failed() const { return failed_; }
    // The bytes after a request of that many bytes, the start of the next one; nothing
    // when part of it is still unread in the socket, as when a handler refused a body
    // that was left to the worker before reading it.
    std::optional<std::string> after(std::size_t requestBytes) const {
        const std::size_t from = std::max(base_ + position_, requestBytes);
        if (from > base_ + buffer_.size()) {
            return std::nullopt;
        }
        return buffer_.substr(from - base_);
    }

private:
    Milliseconds nextReadWait() const {
        const auto left = std::chrono::duration_cast<Milliseconds>(deadline_ - Clock::now());
        return std::min(readWait_, left);
    }

    ssize_t fill() {
        base_ += buffer_.size();
        buffer_.clear();
        position_ = 0;
        if (!waitFor(connection_.fd, POLLIN, nextReadWait())) {
            failed_ = true;
            return -1;
        }
        char chunk[16 * 1024];
        ssize_t received = 0;
        do {
            received = ::recv(connection_.fd, chunk, sizeof chunk, MSG_DONTWAIT);
        } while (received < 0 && errno == EINTR);
        if (received < 0) {
            failed_ = true;
            return -1;
        }
        buffer_.assign(chunk, static_cast<std::size_t>(received));
        return received;
    }

    Connection& connection_;
    std::string buffer_;
    // Where buffer_ starts within the connection's bytes since the request began.
    std::size_t base_ = 0;
    std::size_t position_ = 0;
    Clock::time_point deadline_;
    Milliseconds readWait_;
    Milliseconds writeWait_;
    bool failed_ = false;
};

// Removes one connection from the reader's list; the order does not matter.
void drop(std::vector<Connection>& connections, std::size_t index) {
    if (index + 1 != connections.size()) {
        connections[index] = std::move(connections.back());
    }
    connections.pop_back();
}

Milliseconds timeOf(time_t seconds, time_t microseconds) {
    return Milliseconds(seconds * 1000 + microseconds / 1000);
}

} // namespace

ServiceServer::ServiceServer(Limits limits)
    : limits_(limits) {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        throw std::runtime_error("cannot make the event of the service's reader thread");
    }
    new_task_queue = [] {
        return new HandOver;
    };
}

// On the first connection, once the server's settings are made.
void ServiceServer::startThreads() {
    reader_ = std::thread([this] { readLoop(); });
    for (std::size_t i = 0; i < std::max<std::size_t>(limits_.workers, 1); ++i) {
        workers_.emplace_back([this] { work(); });
    }
}

ServiceServer::~ServiceServer() {
    shutdown();
    ::close(wakeFd_);
}

int ServiceServer::bindLoopback(int port) {
    if (port == 0) {
        port = bind_to_any_port("127.0.0.1");
    } else if (!bind_to_port("127.0.0.1", port)) {
        return -1;
    }
    // httplib listens with a queue of 5: in a burst of connects the rest are dropped and
    // wait for their client's retry, a second or more each. Listening again only
    // lengthens the queue.
    if (port <= 0 || ::listen(svr_sock_, SOMAXCONN) != 0) {
        return -1;
    }
    return port;
}

void ServiceServer::setRequestEnd(std::function<void()> requestEnd) {
    requestEnd_ = std::move(requestEnd);
}

void ServiceServer::shutdown() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (shutDown_) {
            return;
        }
        stopping_ = true;
    }
    wake();
    if (reader_.joinable()) {
        reader_.join();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        shutDown_ = true;
    }
    jobReady_.notify_all();
    for (auto& worker : workers_) {
        if (worker.joinable()) {
            worker.join();
        }
    }
    std::vector<Connection> left;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        left.swap(inbox_);
    }
    for (auto& connection : left) {
        close(connection);
    }
}

bool ServiceServer::process_and_close_socket(socket_t sock) {
    std::call_once(started_, [this] { startThreads(); });
    Connection connection;
    connection.fd = sock;
    connection.since = Clock::now();
    // A reply goes out in two writes, head and body; without this the second waits for
    // the client's delayed acknowledgement of the first.
    const int noDelay = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    if (!peerOf(sock, connection.address, connection.port)) {
        ::close(sock);
        return false;
    }
    bool admitted = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::size_t& count = perAddress_[connection.address];
        admitted =
            !stopping_ && count < limits_.connectionsPerAddress && open_ < limits_.connections;
        if (admitted) {
            ++count;
            ++open_;
            inbox_.push_back(std::move(connection));
        } else if (count == 0) {
            perAddress_.erase(connection.address);
        }
    }
    if (!admitted) {
        refuse(sock, 503, "Service Unavailable",
               "The service has as many connections open as it keeps; try again in a moment.");
        ::close(sock);
        return false;
    }
    wake();
    return true;
}

void ServiceServer::readLoop() {
    std::vector<Connection> connections;
    std::vector<pollfd> polls;
    const Milliseconds idle(keep_alive_timeout_sec_ * 1000);
    for (;;) {
        std::vector<Connection> arrived;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) {
                break;
            }
            arrived.swap(inbox_);
        }
        // A connection handed back may hold the next request whole already.
        for (auto& connection : arrived) {
            const Gather state = gather(connection);
            if (state == Gather::Ready) {
                dispatch(std::move(connection));
            } else if (state == Gather::Refused) {
                close(connection);
            } else {
                connections.push_back(std::move(connection));
            }
        }

        const auto now = Clock::now();
        auto next = now + std::chrono::seconds(1);
        for (std::size_t i = connections.size(); i-- > 0;) {
            Connection& connection = connections[i];
            const auto due =
                connection.since + (connection.started ? limits_.requestDeadline : idle);
            if (due <= now) {
                if (connection.started && connection.dropping == 0) {
                    refuse(connection.fd, 408, "Request Timeout",
                           "The request did not arrive in time.");
                }
                close(connection);
                drop(connections, i);
            } else {
                next = std::min(next, due);
            }
        }

        polls.assign(1, pollfd{wakeFd_, POLLIN, 0});
        for (const auto& connection : connections) {
            polls.push_back(pollfd{connection.fd, POLLIN, 0});
        }
        const auto wait = std::chrono::duration_cast<Milliseconds>(next - now).count() + 1;
        if (::poll(polls.data(), polls.size(), static_cast<int>(wait)) < 0 && errno != EINTR) {
            break;
        }
        if (polls[0].revents != 0) {
            eventfd_t ignored = 0;
            ::eventfd_read(wakeFd_, &ignored);
        }
        for (std::size_t i = connections.size(); i-- > 0;) {
            if (polls[i + 1].revents == 0) {
                continue;
            }
            Connection& connection = connections[i];
            const bool alive = receive(connection);
            if (!connection.started && !connection.buffer.empty()) {
                connection.started = true;
                connection.since = Clock::now();
            }
            const Gather state = alive ? gather(connection) : Gather::Refused;
            if (state == Gather::Waiting && connection.ended) {
                // The peer stopped sending before the request was whole.
                close(connection);
            } else if (state == Gather::Ready) {
                dispatch(std::move(connection));
            } else if (state == Gather::Refused) {
                close(connection);
            } else {
                continue;
            }
            drop(connections, i);
        }
    }
    for (auto& connection : connections) {
        close(connection);
    }
}

ServiceServer::Gather ServiceServer::gather(Connection& connection) {
    if (connection.dropping > 0) {
        const std::size_t dropped = std::min(connection.buffer.size(), connection.dropping);
        connection.dropping -= dropped;
        connection.buffer.clear();
        return connection.dropping > 0 ? Gather::Waiting : Gather::Refused;
    }
    if (connection.requestBytes == 0) {
        const std::size_t from = connection.scanned > 3 ? connection.scanned - 3 : 0;
        const std::size_t end = connection.buffer.find("\r\n\r\n", from);
        if (end == std::string::npos || end + 4 > limits_.maxHeaderBytes) {
            connection.scanned = connection.buffer.size();
            if (connection.buffer.size() <= limits_.maxHeaderBytes) {
                return Gather::Waiting;
            }
            refuse(connection.fd, 431, "Request Header Fields Too Large",
                   "The request's headers are longer than the service accepts.");
            return Gather::Refused;
        }
        const std::string_view head(connection.buffer.data(), end + 4);
        // Every client of the service states the length of what it sends; a body in
        // chunks could only be read by a worker waiting on a slow sender.
        if (headerValue(head, "Transfer-Encoding")) {
            refuse(connection.fd, 411, "Length Required",
                   "The request must state its length in Content-Length.");
            return Gather::Refused;
        }
        std::size_t body = 0;
        if (const auto length = headerValue(head, "Content-Length")) {
            const auto value = decimal(*length);
            if (!value) {
                refuse(connection.fd, 400, "Bad Request",
                       "The request's Content-Length is not a number.");
                return Gather::Refused;
            }
            const std::size_t largest =
                limits_.maxBodyBytes
                    ? std::min(limits_.maxBodyBytes(requestPath(head)), payload_max_length_)
                    : payload_max_length_;
            if (*value > largest) {
                refuse(connection.fd, 413, "Payload Too Large",
                       "The request is larger than the service accepts.");
                connection.buffer.erase(0, end + 4);
                connection.dropping = *value;
                return gather(connection);
            }
            body = *value;
        }
        connection.headBytes = end + 4;
        connection.requestBytes = end + 4 + body;
        if (connection.buffer.size() < connection.requestBytes) {
            // Read while `head` still points into the buffer, before more bytes can move it.
            const auto expect = headerValue(head, "Expect");
            if (expect && sameLetters(*expect, "100-continue")) {
                static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
                [[maybe_unused]] const auto sent = ::send(
                    connection.fd, kContinue, sizeof kContinue - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
            }
        }
    }
    return holdArrived(connection) ? Gather::Waiting : Gather::Ready;
}

// The budget counts the body bytes that have arrived, not the length a request states:
// a sender that declares much and sends little holds only what it sent, so slow large
// bodies cannot keep small requests from being gathered.
bool ServiceServer::holdArrived(Connection& connection) {
    if (connection.buffer.size() >= connection.requestBytes) {
        return false;
    }
    const std::size_t arrived = connection.buffer.size() - connection.headBytes;
    if (arrived > connection.reserved) {
        if (!reserve(arrived - connection.reserved)) {
            // Beyond what may be gathered at once: its worker reads the rest.
            return false;
        }
        connection.reserved = arrived;
    }
    return true;
}

bool ServiceServer::reserve(std::size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (gathering_ + bytes > limits_.gatherBudgetBytes) {
        return false;
    }
    gathering_ += bytes;
    return true;
}

void ServiceServer::release(std::size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    gathering_ -= bytes;
}

void ServiceServer::dispatch(Connection connection) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(connection));
    }
    jobReady_.notify_one();
}

void ServiceServer::work() {
    for (;;) {
        Connection connection;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            jobReady_.wait(lock, [this] { return shutDown_ || !jobs_.empty(); });
            if (jobs_.empty()) {
                return;
            }
            connection = std::move(jobs_.front());
            jobs_.pop_front();
        }
        serve(std::move(connection));
    }
}

void ServiceServer::serve(Connection connection) {
    RequestStream stream(connection, connection.since + limits_.requestDeadline,
                         timeOf(read_timeout_sec_, read_timeout_usec_),
                         timeOf(write_timeout_sec_, write_timeout_usec_));
    const bool last = connection.ended || connection.served + 1 >= keep_alive_max_count_;
    bool closed = false;
    bool answered = false;
    try {
        answered = process_request(stream, last, closed, nullptr);
    } catch (...) {
        answered = false;
    }
    if (requestEnd_) {
        requestEnd_();
    }
    release(connection.reserved);
    connection.reserved = 0;
    // A handler may answer without reading the body (a refusal before routing does);
    // the body is then skipped, so it is not taken for the next request.
    const auto next = stream.after(connection.requestBytes);
    connection.buffer = next.value_or(std::string());
    connection.scanned = 0;
    connection.requestBytes = 0;
    connection.started = !connection.buffer.empty();
    connection.since = Clock::now();
    ++connection.served;
    if (answered && !closed && !last && !stream.failed() && next) {
        giveBack(std::move(connection));
    } else {
        close(connection);
    }
}

void ServiceServer::giveBack(Connection connection) {
    bool taken = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!stopping_) {
            inbox_.push_back(std::move(connection));
            taken = true;
        }
    }
    if (taken) {
        wake();
    } else {
        close(connection);
    }
}

void ServiceServer::close(Connection& connection) {
    if (connection.fd < 0) {
        return;
    }
    ::shutdown(connection.fd, SHUT_RDWR);
    ::close(connection.fd);
    connection.fd = -1;
    std::lock_guard<std::mutex> lock(mutex_);
    gathering_ -= connection.reserved;
    connection.reserved = 0;
    const auto found = perAddress_.find(connection.address);
    if (found != perAddress_.end() && --found->second == 0) {
        perAddress_.erase(found);
    }
    --open_;
}

void ServiceServer::wake() {
    ::eventfd_write(wakeFd_, 1);
}

} // namespace vardeen
