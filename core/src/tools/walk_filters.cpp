#include "tolm/tools/walk_filters.hpp"

#include <algorithm>
#include <array>

#include "tolm/common/path_parts.hpp"
#include "tolm/common/utf8.hpp"

namespace tolm {

namespace {

constexpr std::array<std::string_view, 11> kIgnoredDirectories = {
    ".git", "venv", "dist", ".venv", ".next", "build", "target", ".cache", ".turbo", "__pycache__", "node_modules"};

constexpr std::array<std::string_view, 11> kIgnoredExtensions = {"o",   "so",  "gz",  "pyc", "pyo", "jpg",
                                                                 "png", "gif", "zip", "tar", "lock"};

bool ignored_extension_text(std::string_view ext) {
  if (ext.empty() || ext.size() > 4 || !is_valid_utf8(ext)) return false;
  std::string lower = to_lower_ascii(ext);
  return std::find(kIgnoredExtensions.begin(), kIgnoredExtensions.end(), lower) != kIgnoredExtensions.end();
}

}  // namespace

bool ignored_directory(std::string_view name) {
  return std::find(kIgnoredDirectories.begin(), kIgnoredDirectories.end(), name) != kIgnoredDirectories.end();
}

bool ignored_extension(const std::filesystem::path& path) {
  auto ext = path_extension(path);
  if (!ext) return false;
  return ignored_extension_text(*ext);
}

bool ignored_extension_name(std::string_view name) {
  if (name == "." || name == "..") return false;
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return ignored_extension_text(name.substr(dot + 1));
}

std::string normalize_relative_path(const std::filesystem::path& path) {
  std::string text = lossy_utf8(path.native());
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

void append_relative_name(std::string& relative, std::string_view name) {
  if (!relative.empty()) relative.push_back('/');
  if (name.find('\\') == std::string_view::npos && is_valid_utf8(name)) {
    relative.append(name);
    return;
  }
  std::string text = lossy_utf8(name);
  std::replace(text.begin(), text.end(), '\\', '/');
  relative += text;
}

}  // namespace tolm
