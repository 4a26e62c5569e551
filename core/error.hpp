#pragma once
// The error value of every fallible operation: a message and an optional
// chain of causes. Display joins the chain with ": ".

#include <memory>
#include <string>
#include <utility>
#include <variant>

namespace kestro::core {

class ChainedError {
public:
    explicit ChainedError(std::string message) : message_(std::move(message)) {}
    // Wraps `cause` under a context message such as "read /a/b.png".
    ChainedError(std::string context, ChainedError cause)
        : message_(std::move(context)),
          cause_(std::make_shared<const ChainedError>(std::move(cause))) {}

    const std::string& message() const { return message_; }
    const ChainedError* cause() const { return cause_.get(); }
    // The whole chain, each cause after ": ".
    std::string display() const;

private:
    std::string message_;
    std::shared_ptr<const ChainedError> cause_;
};

// A value or a ChainedError. Small on purpose: std::expected is C++23.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(ChainedError error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &std::get<0>(v_); }
    const T* operator->() const { return &std::get<0>(v_); }
    T& operator*() & { return std::get<0>(v_); }
    const ChainedError& error() const { return std::get<1>(v_); }
    ChainedError&& take_error() { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, ChainedError> v_;
};

struct Unit {};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(ChainedError error) : error_(std::make_shared<ChainedError>(std::move(error))) {}

    bool ok() const { return !error_; }
    explicit operator bool() const { return ok(); }
    const ChainedError& error() const { return *error_; }
    ChainedError take_error() { return std::move(*error_); }

private:
    std::shared_ptr<ChainedError> error_;
};

using Status = Result<void>;

}  // namespace kestro::core
