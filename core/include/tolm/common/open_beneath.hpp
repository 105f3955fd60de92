#pragma once
// Opening a path that was checked earlier, so that the object opened is the one checked: no symbolic
// link is followed on the way and nothing outside the starting directory is reached. A component
// another process swapped for a link since the check makes the open fail instead of leading elsewhere.
#include <fcntl.h>

#include <filesystem>

#include "tolm/base/result.hpp"
#include "tolm/base/unique_fd.hpp"

namespace tolm {

// Opens `relative` beneath the directory `dir_fd` ("." or empty for the directory itself) with open(2)
// flags, following no link and no ".." out of it. Errors are the system's texts.
Result<UniqueFd> open_beneath(int dir_fd, const std::filesystem::path& relative, int flags, mode_t mode = 0);

// Opens a resolved absolute path following no link at all.
Result<UniqueFd> open_without_links(const std::filesystem::path& absolute, int flags);

// Opens the very file an O_PATH descriptor stands for with other flags (for reading, once its type is
// known: a device or FIFO is never opened for data by mistake).
Result<UniqueFd> reopen(int path_fd, int flags);

}  // namespace tolm
