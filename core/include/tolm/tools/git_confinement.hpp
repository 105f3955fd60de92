#pragma once
// Running git so that it cannot start any program but git's own: under Landlock, through the
// tolm-confine launcher, with execution limited to git, the "git*" programs of its exec-path (its
// transport helpers among them), the loader they need and ssh, and writes limited to the project, the
// repository's own git folder and /dev/null. Reading stays open. Where the shell tool may be refused,
// the git tool runs this way or not at all.
#include <filesystem>
#include <string>
#include <vector>

#include "tolm/base/result.hpp"
#include "tolm/common/child_process.hpp"

namespace tolm {

// The Landlock ABI version the kernel offers; 0 when it offers none.
int landlock_abi();

// What the confined git call may execute and change.
struct GitConfinement {
  std::vector<std::filesystem::path> executable;  // files, or folders whose files may run
  std::vector<std::filesystem::path> writable;    // folders beneath which anything may be changed
  std::vector<std::filesystem::path> writable_files;
  std::filesystem::path git;                       // the git program itself, resolved
};

// Finds git and what it needs to run, for a call in `project`. Fails with the system's text when git
// cannot be found.
Result<GitConfinement> git_confinement(const std::filesystem::path& project);

// The child that runs git with these words under the confinement, directly (no shell, so no start-up
// file is read), with `env` as its extra environment.
Result<ChildSpec> confined_git_spec(const GitConfinement& confinement, const std::vector<std::string>& words,
                                    const std::filesystem::path& cwd,
                                    std::vector<std::pair<std::string, std::string>> env);

}  // namespace tolm
