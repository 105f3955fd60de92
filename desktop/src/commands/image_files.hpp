#pragma once
// Image files of the conversation's image cards: loading one for display, saving a copy.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tolm/base/result.hpp"

namespace tolm::desktop {

// Larger files are not turned into data URLs: the page could not hold them.
inline constexpr std::uintmax_t kMaxDataUrlImageBytes = 32 * 1024 * 1024;

// The image media type of a file name's extension (letter case ignored), e.g. "image/png".
std::optional<std::string> image_media_type_for_extension(const std::filesystem::path& path);

// The image media type that the leading bytes show (PNG, JPEG, GIF, WebP, BMP, ICO, TIFF, AVIF).
std::optional<std::string> sniff_image_media_type(std::string_view bytes);

// "data:" + media type + ";base64," + the file's bytes. The type comes from the extension, else
// from the content. Failures: the system's text for a file that cannot be read; "not an image: "
// + path; "image too large to show: " + path + " (N bytes, at most M)".
Result<std::string> read_image_as_data_url(const std::filesystem::path& path,
                                           std::uintmax_t max_bytes = kMaxDataUrlImageBytes);

// The name proposed in the save dialog: the source's final name, "image.png" when it has none.
std::string default_save_name(std::string_view src_path);

// Copies src onto dest through a temporary file beside dest, so dest is whole or untouched. The
// same file as source and destination is left as it is. Failure: "Failed to write file: " + reason.
Status save_image_copy(const std::filesystem::path& src, const std::filesystem::path& dest);

}  // namespace tolm::desktop
