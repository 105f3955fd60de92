#pragma once
// Whole-file replacement that never leaves a half-written file: a temporary file in the same folder,
// flushed to disk, then renamed over the target. An existing target keeps its permission bits and owner
// (when its owner cannot be given to the new file, it is written in place instead), and a target with
// other hard links is written in place so that every name sees the new text. Temporaries that
// interrupted saves of the same file left behind (".NAME.tmp-XXXXXX" nobody holds) are removed.
// FIFOs, devices and sockets are refused ("not a regular file"); so is a path with a NUL byte.
#include <cstddef>
#include <filesystem>
#include <limits>
#include <string_view>

#include "tolm/base/result.hpp"

namespace tolm {

// Errors are the system's texts in the "... (os error N)" form.
Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

// Whether a target that is a symbolic link is written through to what it names (its mode and other
// names kept) or replaced by the new file.
enum class FinalLink { follow, replace };

// The same, for the entry `name` of an open directory: every step happens in that directory, whatever
// its path names by then.
Status write_file_atomic_at(int dir_fd, const std::string& name, std::string_view bytes, FinalLink link);

// Creates the folder and its missing parents with mode 0700 (for the per-user folders).
Status create_private_dirs(const std::filesystem::path& dir);

// How read_file_bytes' refusal of a file over its limit begins.
inline constexpr std::string_view kLargerThanText = "larger than ";

// Reads a whole regular file; errors are the system's texts in the "... (os error N)" form, or
// "not a regular file" for a FIFO or device (never waited on), or "larger than N bytes" when it holds
// more than `max_bytes` (read no further).
Result<std::string> read_file_bytes(const std::filesystem::path& path,
                                    std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

}  // namespace tolm
