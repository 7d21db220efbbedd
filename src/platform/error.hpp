// The command layer's chained error: a message and its causes, outermost first, like a stack of
// "while doing X". Library areas keep their own error values and convert into this at the edge.
#pragma once

#include <concepts>
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace quorvex::platform {

// A library error type: a display message, and optionally the display texts of its causes
// (outermost first) through `causes()`.
template <class E>
concept DisplayError = requires(const E& e) {
  { e.message() } -> std::convertible_to<std::string>;
};

template <class E>
concept CausedError = DisplayError<E> && requires(const E& e) {
  { e.causes() } -> std::convertible_to<std::vector<std::string>>;
};

class Error {
 public:
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }

  // Converts a library error value; its causes, when it has any, follow its own message.
  template <DisplayError E>
    requires(!std::same_as<std::remove_cvref_t<E>, Error>)
  Error(const E& e) {  // NOLINT(google-explicit-constructor): errors convert at `QX_TRY`.
    chain_.push_back(std::string(e.message()));
    if constexpr (CausedError<E>) {
      for (auto& c : e.causes()) chain_.push_back(std::move(c));
    }
  }

  // Wraps this error beneath a new outermost message.
  Error context(std::string outer) && {
    chain_.insert(chain_.begin(), std::move(outer));
    return std::move(*this);
  }
  Error context(std::string outer) const& {
    Error copy = *this;
    return std::move(copy).context(std::move(outer));
  }

  // Appends an innermost cause.
  Error& caused_by(std::string cause) {
    chain_.push_back(std::move(cause));
    return *this;
  }

  const std::string& message() const { return chain_.front(); }
  // Every message, outermost first; never empty.
  const std::vector<std::string>& chain() const { return chain_; }
  std::vector<std::string> causes() const { return {chain_.begin() + 1, chain_.end()}; }

 private:
  std::vector<std::string> chain_;
};

template <class T>
using Result = std::expected<T, Error>;

// Adds a context message to a failed result of any error type.
template <class T, class E>
Result<T> with_context(std::expected<T, E>&& r, std::string outer) {
  if (r) {
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*r);
    }
  }
  return std::unexpected(Error(std::move(r).error()).context(std::move(outer)));
}

}  // namespace quorvex::platform

// Evaluates an expected; on failure returns its error (converted to the caller's error type),
// otherwise yields the value.
#define QX_TRY(expr)                                               \
  __extension__({                                                  \
    auto&& qx_try_result_ = (expr);                                \
    if (!qx_try_result_) {                                         \
      return std::unexpected(std::move(qx_try_result_).error());   \
    }                                                              \
    std::move(*qx_try_result_);                                    \
  })

// As QX_TRY, for an expected<void, E>.
#define QX_TRY_VOID(expr)                                        \
  do {                                                           \
    auto&& qx_try_result_ = (expr);                              \
    if (!qx_try_result_) {                                       \
      return std::unexpected(std::move(qx_try_result_).error()); \
    }                                                            \
  } while (0)
