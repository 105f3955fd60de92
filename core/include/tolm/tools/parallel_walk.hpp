#pragma once
// A directory walk on a few threads that answers exactly what the single-threaded walk of
// walk_files answers: directories are read by whichever thread takes them, and their findings are
// put back together in name order, depth first. Same skips (ignored directories and extensions),
// same rule for links back into the walk.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tolm/base/result.hpp"

namespace tolm {

// Decides whether a file (by its relative path, "/" separated) is collected. Called from several
// threads at once.
using PathFilter = std::function<bool(std::string_view relative)>;

// The relative paths of the files below root that `accept` takes, the first `limit` of them in walk
// order. The walk stops once those are known. A directory that cannot be read before the limit is
// reached fails the walk with the system's text, as the single-threaded walk does. `threads` 0 picks
// the machine's count (at most eight).
Result<std::vector<std::string>> collect_paths_in_parallel(const std::filesystem::path& root, const PathFilter& accept,
                                                           std::size_t limit, unsigned threads = 0);

}  // namespace tolm
