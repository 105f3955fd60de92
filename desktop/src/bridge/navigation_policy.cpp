#include "bridge/navigation_policy.hpp"

#include <string>

#include "tolm/common/utf8.hpp"

namespace tolm::desktop {

namespace {

std::string lower_scheme(std::string_view uri) {
  auto colon = uri.find(':');
  if (colon == std::string_view::npos) return {};
  return to_lower_ascii(uri.substr(0, colon));
}

// The origin prefix must be followed by the end, "/", "?" or "#" so that "http://127.0.0.1:77770" does
// not pass for "http://127.0.0.1:7777".
bool has_origin(std::string_view uri, std::string_view origin) {
  if (origin.empty() || !uri.starts_with(origin)) return false;
  if (uri.size() == origin.size()) return true;
  char next = uri[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

}  // namespace

bool is_interface_uri(std::string_view uri, std::string_view dev_origin) {
  return uri.starts_with("tolm://") || has_origin(uri, dev_origin);
}

Navigation classify_navigation(std::string_view uri, std::string_view dev_origin) {
  if (is_interface_uri(uri, dev_origin)) return Navigation::load;
  auto scheme = lower_scheme(uri);
  if (scheme == "http" || scheme == "https" || scheme == "mailto") return Navigation::open_externally;
  return Navigation::refuse;
}

}  // namespace tolm::desktop
