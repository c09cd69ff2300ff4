// Result<T>: a value or one failure text meant for the user.
//
// Errors are values in this code base: every fallible call returns Result<T>
// (or Status for calls without a value) and callers carry the text forward.
// Nothing throws across module boundaries. Any thread may use these types.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace pelko {

// The failure side: one text, shown to the user unchanged.
struct Error {
  std::string text;
};

inline Error Err(std::string text) { return Error{std::move(text)}; }

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(implicit)
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}      // NOLINT(implicit)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // REQUIRES: ok()
  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // REQUIRES: !ok()
  const std::string& error() const { assert(!ok()); return std::get<1>(v_).text; }
  Error take_error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

// Result of a call that yields nothing on success.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error e) : failed_(true), text_(std::move(e.text)) {}  // NOLINT(implicit)
  static Status Ok() { return Status(); }

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  // REQUIRES: !ok()
  const std::string& error() const { assert(failed_); return text_; }
  Error take_error() && { return Error{std::move(text_)}; }

 private:
  bool failed_ = false;
  std::string text_;
};

}  // namespace pelko
