// `Box<T>`: one owned heap value with value semantics (deep copy, deep equality), so that
// recursive records (a computed column's result type, a negated row filter) can hold themselves.
#pragma once

#include <memory>
#include <utility>

namespace quorvex::sheet {

template <class T>
class Box {
 public:
  // `T` may be incomplete where a `Box<T>` member is declared; it must be complete wherever a
  // box is built, copied, compared or destroyed.
  // A default-built value.
  Box() : ptr_(std::make_unique<T>()) {}
  Box(T value) : ptr_(std::make_unique<T>(std::move(value))) {}  // NOLINT: implicit by design
  Box(const Box& other) : ptr_(std::make_unique<T>(*other)) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) ptr_ = std::make_unique<T>(*other);
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  ~Box() = default;

  // A moved-from box must not be read.
  const T& operator*() const { return *ptr_; }
  T& operator*() { return *ptr_; }
  const T* operator->() const { return ptr_.get(); }
  T* operator->() { return ptr_.get(); }

  friend bool operator==(const Box& a, const Box& b) { return *a == *b; }

 private:
  std::unique_ptr<T> ptr_;
};

}  // namespace quorvex::sheet
