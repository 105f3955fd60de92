#pragma once
// What directory walks leave out, and the path text that search results show.
#include <filesystem>
#include <string>
#include <string_view>

namespace tolm {

// Directory names the walks never enter (".git", "node_modules", "build", ...), compared whole.
bool ignored_directory(std::string_view name);

// Compiled, image, archive and lock files by extension (ASCII case ignored): .o .so .gz .pyc .pyo .jpg
// .png .gif .zip .tar .lock.
bool ignored_extension(const std::filesystem::path& path);
// The same for one directory entry's name, without forming a path.
bool ignored_extension_name(std::string_view name);

// The path as UTF-8 text (invalid sequences replaced by U+FFFD) with every backslash turned into "/".
std::string normalize_relative_path(const std::filesystem::path& path);
// Appends one entry name in that form to a relative path text, with "/" between the two when the
// text is not empty.
void append_relative_name(std::string& relative, std::string_view name);

}  // namespace tolm
