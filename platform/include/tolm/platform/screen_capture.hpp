#pragma once
// Screen capture: the whole screen as one PNG file.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "tolm/base/result.hpp"

namespace tolm::platform {

// Captures the whole screen (on X11: the root window of the display's default screen) and writes it
// to path as an 8-bit RGB PNG, replacing the file. display names the X display; empty means the
// DISPLAY environment variable. Fails with a short text (no display, connection refused, capture
// refused, unsupported pixel format, write failure) and never ends the process.
Result<void> capture_screen_png(const std::filesystem::path& path, std::string_view display = {});

// A rectangle of the screen in pixels, from its top-left corner.
struct ScreenRegion {
  std::int64_t x = 0, y = 0, w = 0, h = 0;
  bool operator==(const ScreenRegion&) const = default;
};

// Captures the part of the region that lies on the screen, like capture_screen_png, and answers that
// part. A region with no width or height fails with "screen capture: the region is empty", one wholly
// off the screen with "screen capture: the region lies outside the screen".
Result<ScreenRegion> capture_screen_region_png(const std::filesystem::path& path, const ScreenRegion& region,
                                               std::string_view display = {});

}  // namespace tolm::platform
