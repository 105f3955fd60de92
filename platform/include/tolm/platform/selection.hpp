#pragma once
// The text the user has selected. On X11 that is the PRIMARY selection, which holds the selection of
// whatever application made it; reading it copies nothing and leaves the clipboard alone.
#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace tolm::platform {

// The selected text as UTF-8; the empty text when nothing is selected. Fails when there is no
// display, when the owner does not answer within the limit ("timed out reading the selection"),
// or when the selection is too large to arrive in one piece.
std::expected<std::string, std::string> read_selected_text(std::chrono::milliseconds limit,
                                                           std::string_view display = {});

}  // namespace tolm::platform
