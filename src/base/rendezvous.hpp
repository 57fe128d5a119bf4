// Hand-over queues without capacity: a value passes only when a taker takes it
// at the same moment, and the sender waits until then. Several queues may share
// one Signal so that a taker can wait on all of them at once.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

struct Signal {
  std::mutex mutex;
  std::condition_variable changed;
};

template <class T>
class Rendezvous {
 public:
  explicit Rendezvous(Signal& signal) : signal_(signal) {}

  // Offers value and blocks until a taker has taken it.
  void send(T value) {
    std::unique_lock lock(signal_.mutex);
    signal_.changed.wait(lock, [&] { return !offered_; });
    offered_ = std::move(value);
    const unsigned long ticket = ++offers_;
    signal_.changed.notify_all();
    signal_.changed.wait(lock, [&] { return takes_ >= ticket; });
  }

  // With the signal's mutex held: whether a sender is waiting.
  bool ready() const { return offered_.has_value(); }

  // With the signal's mutex held and ready(): takes the value, releasing its sender.
  T take() {
    T value = std::move(*offered_);
    offered_.reset();
    ++takes_;
    signal_.changed.notify_all();
    return value;
  }

 private:
  Signal& signal_;
  std::optional<T> offered_;
  unsigned long offers_ = 0;
  unsigned long takes_ = 0;
};
