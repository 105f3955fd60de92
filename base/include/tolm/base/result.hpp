#pragma once
// Failures are values: an operation answers its value or a short error text.
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

namespace tolm {

template <class T>
class Result;
template <class U>
inline constexpr bool is_result_v = false;
template <class U>
inline constexpr bool is_result_v<Result<U>> = true;

// A std::expected that may not be dropped: a caller that ignores a failure says so with (void).
// Comparisons are those of std::expected, declared here so that they do not recurse through the
// derived type.
template <class T>
class [[nodiscard]] Result : public std::expected<T, std::string> {
 public:
  using Base = std::expected<T, std::string>;
  using Base::Base;
  Result() = default;
  Result(const Base& other) : Base(other) {}
  Result(Base&& other) : Base(std::move(other)) {}

  template <class U>
  friend constexpr bool operator==(const Result& a, const Result<U>& b) {
    return static_cast<const Base&>(a) == static_cast<const typename Result<U>::Base&>(b);
  }
  template <class U>
    requires(!is_result_v<U>)
  friend constexpr bool operator==(const Result& a, const U& value) {
    return static_cast<const Base&>(a) == value;
  }
};

// An operation that answers nothing on success. Xlib defines Status as a macro; the name is declared
// with the macro set aside, so the order of includes does not matter.
#pragma push_macro("Status")
#undef Status
using Status = Result<void>;
#pragma pop_macro("Status")

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

namespace detail {

// The value of a successful result, moved out; nothing for Status.
template <class T>
T try_value(std::expected<T, std::string>&& result) {
  if constexpr (std::is_void_v<T>) {
    return;
  } else {
    return std::move(*result);
  }
}

}  // namespace detail

}  // namespace tolm

// Evaluates a Result (or Status) expression; on failure returns its error text from the enclosing
// function, otherwise yields the value (nothing for Status):
//   auto config = TOLM_TRY(load_config());
//   TOLM_TRY(save_config(config));
// The enclosing function answers a Result or Status of any type. A statement expression (g++, clang).
#define TOLM_TRY(...)                                                                   \
  ({                                                                                    \
    auto tolm_try_result_ = (__VA_ARGS__);                                              \
    if (!tolm_try_result_) return ::tolm::fail(std::move(tolm_try_result_.error()));    \
    ::tolm::detail::try_value(std::move(tolm_try_result_));                             \
  })
