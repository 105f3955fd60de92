#include "bridge/start_theme.hpp"

namespace tolm::desktop {

std::string_view start_theme(const json& config_extra) {
  auto it = config_extra.find("theme");
  if (it == config_extra.end() || !it->is_string()) return "";
  const auto& name = it->get_ref<const std::string&>();
  return name == "light" ? "light" : name == "dark" ? "dark" : "";
}

Rgba start_background(std::string_view theme) {
  // The surface role of both themes in ui/src/theme/palette.ts.
  return theme == "light" ? Rgba{244, 241, 249, 255} : Rgba{12, 12, 18, 255};
}

std::string start_theme_script(std::string_view theme) {
  if (theme != "light" && theme != "dark") return "";
  return "window.__TOLM_THEME__ = \"" + std::string(theme) + "\";";
}

}  // namespace tolm::desktop
