#pragma once
// Failures are values: an operation answers its value or a short error text. The platform layer
// stands below the core, so it keeps its own alias of the same type.
#include <expected>
#include <string>

namespace tolm::platform {

template <class T>
using Result = std::expected<T, std::string>;

// Result<void> has no alias of its own here: Xlib defines Status as a macro.

using Failure = std::unexpected<std::string>;

}  // namespace tolm::platform
