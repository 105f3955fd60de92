#pragma once
// Failures are values: an operation answers its value or a short error text.
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

namespace tolm {

template <class T>
using Result = std::expected<T, std::string>;

// An operation that answers nothing on success. Xlib defines Status as a macro; the alias is declared
// with the macro set aside, so the order of includes does not matter.
#pragma push_macro("Status")
#undef Status
using Status = std::expected<void, std::string>;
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
