#include "commands/image_files.hpp"

#include <fmt/format.h>

#include <array>
#include <system_error>

#include "tolm/base/os_error.hpp"
#include "tolm/common/atomic_file.hpp"
#include "tolm/common/hash.hpp"
#include "tolm/common/path_parts.hpp"
#include "tolm/common/utf8.hpp"

namespace tolm::desktop {

namespace fs = std::filesystem;

namespace {

struct ExtensionType {
  std::string_view extension;
  std::string_view media_type;
};

// The image rows of the common public extension table.
constexpr std::array kImageTypes = {
    ExtensionType{"apng", "image/apng"},  ExtensionType{"avif", "image/avif"},
    ExtensionType{"bmp", "image/bmp"},    ExtensionType{"gif", "image/gif"},
    ExtensionType{"heic", "image/heic"},  ExtensionType{"heif", "image/heif"},
    ExtensionType{"ico", "image/vnd.microsoft.icon"},
    ExtensionType{"jpe", "image/jpeg"},   ExtensionType{"jpeg", "image/jpeg"},
    ExtensionType{"jpg", "image/jpeg"},   ExtensionType{"png", "image/png"},
    ExtensionType{"svg", "image/svg+xml"}, ExtensionType{"svgz", "image/svg+xml"},
    ExtensionType{"tif", "image/tiff"},   ExtensionType{"tiff", "image/tiff"},
    ExtensionType{"webp", "image/webp"},
};

}  // namespace

std::optional<std::string> image_media_type_for_extension(const fs::path& path) {
  auto extension = path_extension(path);
  if (!extension || !is_valid_utf8(*extension)) return std::nullopt;
  const std::string wanted = to_lower_ascii(*extension);
  for (const auto& row : kImageTypes) {
    if (row.extension == wanted) return std::string(row.media_type);
  }
  return std::nullopt;
}

std::optional<std::string> sniff_image_media_type(std::string_view b) {
  auto starts = [&](std::string_view magic, std::size_t at = 0) { return b.size() >= at + magic.size() && b.substr(at, magic.size()) == magic; };
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("\xff\xd8\xff")) return "image/jpeg";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  if (starts("RIFF") && starts("WEBP", 8)) return "image/webp";
  if (starts("BM") && b.size() >= 26) return "image/bmp";
  if (starts(std::string_view("\0\0\1\0", 4))) return "image/vnd.microsoft.icon";
  if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4))) return "image/tiff";
  if (starts("ftypavif", 4) || starts("ftypavis", 4)) return "image/avif";
  return std::nullopt;
}

Result<std::string> read_image_as_data_url(const fs::path& path, std::uintmax_t max_bytes) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return fail(os_error_text(ec));
  if (size > max_bytes) {
    return fail(fmt::format("image too large to show: {} ({} bytes, at most {})", lossy_utf8(path.string()), size, max_bytes));
  }
  const std::string bytes = TOLM_TRY(read_file_bytes(path));
  auto media_type = image_media_type_for_extension(path);
  if (!media_type) media_type = sniff_image_media_type(bytes);
  if (!media_type) return fail("not an image: " + lossy_utf8(path.string()));
  return "data:" + *media_type + ";base64," + base64_encode(bytes);
}

std::string default_save_name(std::string_view src_path) {
  auto name = final_component(fs::path(std::string(src_path)));
  if (!name) return "image.png";
  return lossy_utf8(*name);
}

Status save_image_copy(const fs::path& src, const fs::path& dest) {
  std::error_code ec;
  if (fs::equivalent(src, dest, ec)) return {};  // copying a file onto itself would empty it
  const fs::path dir = dest.has_parent_path() ? dest.parent_path() : fs::path(".");
  // A hidden name beside the destination, so the final rename stays on one file system.
  std::string hidden = dest.filename().string();
  hidden.insert(0, 1, '.');
  hidden += ".tolm-save-";
  hidden += uuid_v4().substr(0, 8);
  const fs::path temporary = dir / hidden;
  if (!fs::copy_file(src, temporary, fs::copy_options::overwrite_existing, ec)) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return fail("Failed to write file: " + os_error_text(ec));
  }
  fs::rename(temporary, dest, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return fail("Failed to write file: " + os_error_text(ec));
  }
  return {};
}

}  // namespace tolm::desktop
