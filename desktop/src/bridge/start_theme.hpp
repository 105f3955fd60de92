#pragma once
// The theme the window starts in, known before the page loads: the configuration's "theme" when it
// is "light" or "dark". It picks the colour behind the page and is handed to the page's first frame,
// which otherwise has only what its local storage remembered until the configuration arrives through
// the bridge. Without one configured the page's own memory decides (and the window stays dark).
#include <string>
#include <string_view>

#include "bridge/app_context.hpp"
#include "tolm/base/json.hpp"

namespace tolm::desktop {

// "light" or "dark" from the configuration's extra keys (where "theme" is kept); "" when none is set.
std::string_view start_theme(const json& config_extra);

// The page's surface colour in `theme`: the window shows it before the page paints.
Rgba start_background(std::string_view theme);

// The document-start script that hands `theme` to the page (window.__TOLM_THEME__, read by
// ui/public/theme-start.js); "" for no theme.
std::string start_theme_script(std::string_view theme);

}  // namespace tolm::desktop
