#pragma once
// A value and the mutex that guards it, in one object: the value is reached only under the lock.

#include <mutex>
#include <utility>

namespace zelvio {

// Every member function is thread-safe. A `Locked` handle holds the lock until it goes out of
// scope; do not keep two handles of one object on one thread.
template <typename T>
class Guarded {
  public:
    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    class Locked {
      public:
        T& operator*() { return *value_; }
        T* operator->() { return value_; }

      private:
        friend class Guarded;
        Locked(std::mutex& mutex, T& value) : lock_(mutex), value_(&value) {}
        std::unique_lock<std::mutex> lock_;
        T* value_;
    };

    Locked lock() { return Locked(mutex_, value_); }

    // A copy of the value, taken under the lock.
    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }

    // Moves the value out and leaves a default-constructed one (an empty optional, a null pointer).
    T take() {
        std::lock_guard lock(mutex_);
        return std::exchange(value_, T{});
    }

  private:
    mutable std::mutex mutex_;
    T value_{};
};

}  // namespace zelvio
