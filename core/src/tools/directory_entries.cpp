/*
 * Reads one directory into entries sorted by name, each marked as directory, regular file or link,
 * together with the directory's own device and inode so that callers can recognise it. Once the
 * directory is open, each way out closes it first.
 */
#include "tolm/tools/directory_entries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tolm/base/os_error.hpp"

namespace tolm {

Result<DirectoryContents> read_directory_sorted(const std::filesystem::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return fail(os_error_text(errno));
  DirectoryContents out;
  int fd = ::dirfd(d);
  struct stat self{};
  if (::fstat(fd, &self) == 0) {
    out.device = self.st_dev;
    out.inode = self.st_ino;
  }
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) {
        // Saved because closedir may overwrite errno.
        int err = errno;
        ::closedir(d);
        return fail(os_error_text(err));
      }
      break;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    DirectoryEntry entry;
    entry.name = e->d_name;
    unsigned char type = e->d_type;
    // Some file systems do not report a type, so it is asked for without following links. An entry
    // that cannot be examined is skipped.
    if (type == DT_UNKNOWN) {
      struct stat own{};
      if (::fstatat(fd, e->d_name, &own, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISLNK(own.st_mode) ? DT_LNK : S_ISDIR(own.st_mode) ? DT_DIR : S_ISREG(own.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_LNK) {
      // A link to a directory is marked both as link and as directory.
      entry.is_symlink = true;
      struct stat target{};
      // A dangling link is neither: it counts as a file that is not regular.
      if (::fstatat(fd, e->d_name, &target, 0) == 0) {
        entry.is_directory = S_ISDIR(target.st_mode);
        entry.is_regular = S_ISREG(target.st_mode);
      }
    } else {
      entry.is_directory = type == DT_DIR;
      entry.is_regular = type == DT_REG;
    }
    out.entries.push_back(std::move(entry));
  }
  ::closedir(d);
  std::sort(out.entries.begin(), out.entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  return out;
}

}  // namespace tolm
