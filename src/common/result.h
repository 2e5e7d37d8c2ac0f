// Result<T>: the value of a fallible operation, or the English message that
// explains why it failed. Messages travel unchanged to the page, so there are
// no error codes anywhere in the host.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace qb {

struct Error {
  std::string message;
};

inline Error fail(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : data_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(data_); }
  const T& value() const& { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const { return std::get<1>(data_).message; }
  Error take_error() const { return std::get<1>(data_); }

 private:
  std::variant<T, Error> data_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_->message; }
  Error take_error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

// Runs the operation; when it throws (an allocation that fails), `unwind`
// runs before the exception goes on, so that a scope an engine opened is
// closed on every way out.
template <class Operation, class Unwind>
auto run_unwinding(Operation&& operation, Unwind&& unwind) -> decltype(operation()) {
  try {
    return operation();
  } catch (...) {
    unwind();
    throw;
  }
}

}  // namespace qb

// Returns the error of a failed Result from the enclosing function.
#define QB_TRY_STATUS(expr)                            \
  do {                                                 \
    auto qb_try_result_ = (expr);                      \
    if (!qb_try_result_) return qb_try_result_.take_error(); \
  } while (0)
