#pragma once
// The application's fixed data: package facts and the configuration of the one window `main`.
// Built once before the event loop starts and never changed.
#include <cstdint>
#include <string_view>

namespace tolm::desktop {

inline constexpr std::string_view kProductName = "Tolm";
inline constexpr std::string_view kVersion = "0.1.0";
inline constexpr std::string_view kPackageName = "tolm-desktop";
inline constexpr std::string_view kDescription = "Native desktop GUI for tolm";
// Reverse-DNS bundle identifier; also the keychain service name.
inline constexpr std::string_view kAppIdentifier = "dev.tolm.desktop";

struct Rgba {
  std::uint8_t r, g, b, a;
};

struct WindowConfig {
  std::string_view label = "main";
  std::string_view url = "index.html";
  std::string_view title = "Tolm";
  int width = 1200;
  int height = 800;
  int min_width = 800;
  int min_height = 600;
  Rgba background{12, 12, 18, 255};
  std::string_view theme;  // the configured "light" or "dark", or none (start_theme.hpp)
  bool hidden_title = true;  // the page draws its own title bar
  bool resizable = true;
  bool visible = true;
  bool focus = true;
  bool zoom_hotkeys = false;
  bool incognito = false;  // local storage is kept between runs
};

// The origin of the interface: the page and every file it loads come from here.
inline constexpr std::string_view kInterfaceScheme = "tolm";
inline constexpr std::string_view kInterfaceOrigin = "tolm://localhost";
// Development builds may load the interface from the development server instead.
inline constexpr std::string_view kDevServerOrigin = "http://127.0.0.1:7777";

struct AppContext {
  WindowConfig main_window;
};

}  // namespace tolm::desktop
