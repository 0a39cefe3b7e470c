/*
 * Counts running and waiting measurements under one mutex: enter takes a slot, waits on freed_ or
 * refuses, and its Ticket calls leave when destroyed or overwritten.
 */
#include "localservice/MeasureGate.h"

#include <algorithm>

namespace vardeen {

MeasureGate::Ticket& MeasureGate::Ticket::operator=(Ticket&& other) noexcept {
    if (this != &other) {
        if (gate_) {
            gate_->leave();
        }
        gate_ = other.gate_;
        other.gate_ = nullptr;
    }
    return *this;
}

MeasureGate::Ticket::~Ticket() {
    if (gate_) {
        gate_->leave();
    }
}

// With zero slots a waiter would never wake, so there is at least one.
MeasureGate::MeasureGate(std::size_t slots, std::size_t queue)
    : slots_(std::max<std::size_t>(slots, 1))
    , queue_(queue) {}

std::optional<MeasureGate::Ticket> MeasureGate::enter() {
    std::unique_lock<std::mutex> lock(mutex_);
    // A newcomer queues behind those already waiting even when a slot is free.
    if (running_ >= slots_ || waiting_ > 0) {
        if (waiting_ >= queue_) {
            return std::nullopt;
        }
        ++waiting_;
        freed_.wait(lock, [this] { return running_ < slots_; });
        --waiting_;
    }
    ++running_;
    return Ticket(*this);
}

std::size_t MeasureGate::waiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_;
}

void MeasureGate::leave() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        --running_;
    }
    freed_.notify_one();
}

} // namespace vardeen
