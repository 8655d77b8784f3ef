/*
 * Carries the outcome of a call as a return value. A function returns either a plain value or an
 * Err, both of which convert implicitly, and the caller tests the result before it reads the value
 * or the error text. Reading the side that is not there trips an assert. The void form stores only
 * the error, so an empty one, as made by `return {};`, means success.
 */
#pragma once
// A value or the user-facing error text that explains why there is none.

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace zelvio {

struct Err {
    std::string message;
};

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit
    Result(Err error) : state_(std::in_place_index<1>, std::move(error.message)) {}  // NOLINT

    static Result ok(T value) { return Result(std::move(value)); }

    bool has_value() const { return state_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & { assert(has_value()); return std::get<0>(state_); }
    const T& value() const& { assert(has_value()); return std::get<0>(state_); }
    T&& value() && { assert(has_value()); return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const std::string& error() const { assert(!has_value()); return std::get<1>(state_); }

private:
    // The alternatives are reached by index, not by type, so a Result<std::string> can still tell
    // its value (0) from its error text (1).
    std::variant<T, std::string> state_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Err error) : error_(std::move(error.message)) {}  // NOLINT: implicit

    static Result ok() { return Result(); }

    bool has_value() const { return !error_.has_value(); }
    explicit operator bool() const { return has_value(); }
    const std::string& error() const { assert(!has_value()); return *error_; }

private:
    std::optional<std::string> error_;
};

}  // namespace zelvio
