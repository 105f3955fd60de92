#pragma once
// One directory's entries, sorted by name bytes, with their kinds; shared by the listing and search walks.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tolm/base/result.hpp"

namespace tolm {

struct DirectoryEntry {
  std::string name;           // the name's bytes as the file system holds them
  bool is_directory = false;  // a directory or a symbolic link to one
  bool is_regular = false;    // a regular file or a symbolic link to one
  bool is_symlink = false;
};

struct DirectoryContents {
  dev_t device = 0;  // identity of the directory itself, for spotting cycles through links
  ino_t inode = 0;
  std::vector<DirectoryEntry> entries;
};

// Reads the entries ("." and ".." left out); the error is the system's text ("... (os error N)").
Result<DirectoryContents> read_directory_sorted(const std::filesystem::path& dir);

}  // namespace tolm
