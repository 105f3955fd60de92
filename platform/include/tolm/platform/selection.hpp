#pragma once
// The text the user has selected. On X11 that is the PRIMARY selection, which holds the selection of
// whatever application made it; reading it copies nothing and leaves the clipboard alone.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "tolm/base/result.hpp"

namespace tolm::platform {

// The most a selection may hold; a larger one is refused rather than read in part.
inline constexpr std::size_t kMaxSelectionBytes = std::size_t{16} << 20;

// The selected text as UTF-8; the empty text when nothing is selected. A large selection arrives in
// pieces, each awaited for at most the limit. Fails when there is no display, when the owner does
// not answer within the limit ("timed out reading the selection"), or when the selection holds more
// than kMaxSelectionBytes ("the selection is larger than 16 MiB").
Result<std::string> read_selected_text(std::chrono::milliseconds limit, std::string_view display = {});

}  // namespace tolm::platform
