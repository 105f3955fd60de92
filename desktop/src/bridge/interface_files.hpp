#pragma once
// Which embedded interface file answers a request path of the tolm:// scheme, and its content type.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tolm::desktop {

// The file for `path` (always beginning with "/"): the path itself, else path + ".html", else
// path + "/index.html", else "/index.html". An empty path or "/" is "/index.html". Paths with ".."
// components never reach a file. nullopt only when not even "/index.html" exists.
std::optional<std::string> resolve_interface_file(std::string_view path,
                                                  const std::function<bool(const std::string&)>& exists);

// The policy every tolm:// response carries: scripts, styles, fonts and images from the interface's
// own scheme only (images and fonts also as data: URLs), no remote connections and no inline script.
// Inline styles stay allowed: the interface's animations and editor set style attributes and elements.
// The command bridge is a user script, which the policy does not govern.
inline constexpr const char* kInterfaceContentSecurityPolicy =
    "default-src 'none'; script-src 'self' tolm:; style-src 'self' tolm: 'unsafe-inline'; "
    "img-src 'self' tolm: data:; font-src 'self' tolm: data:; media-src 'self' tolm: data:; "
    "connect-src 'self' tolm:; manifest-src 'self' tolm:; object-src 'none'; frame-src 'self' tolm:; "
    "worker-src 'none'; base-uri 'none'; form-action 'none'";

// Content type by extension, without regard to letter case; "application/octet-stream" otherwise.
std::string_view content_type_for(std::string_view path);

}  // namespace tolm::desktop
