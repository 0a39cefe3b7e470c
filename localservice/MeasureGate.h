#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>

namespace vardeen {

// Bounds the measurements under way: as many run as there are slots (one per core), a
// bounded number wait for a slot, and any beyond are refused, so a burst of requests
// neither slows every measurement down nor takes memory without bound.
class MeasureGate {
public:
    // Held while one measurement runs; gives its slot back when it goes.
    class Ticket {
    public:
        explicit Ticket(MeasureGate& gate)
            : gate_(&gate) {}
        Ticket(Ticket&& other) noexcept
            : gate_(other.gate_) {
            other.gate_ = nullptr;
        }
        Ticket& operator=(Ticket&& other) noexcept;
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        ~Ticket();

    private:
        MeasureGate* gate_;
    };

    MeasureGate(std::size_t slots, std::size_t queue);

    // A ticket as soon as a slot is free, waiting in the queue if need be; nothing at
    // once when the queue is full.
    std::optional<Ticket> enter();

    std::size_t slots() const { return slots_; }
    std::size_t queue() const { return queue_; }
    // How many wait for a slot now.
    std::size_t waiting();

private:
    void leave();

    const std::size_t slots_;
    const std::size_t queue_;
    std::mutex mutex_;
    std::condition_variable freed_;
    std::size_t running_ = 0;
    std::size_t waiting_ = 0;
};

} // namespace vardeen
