#include "tolm/common/atomic_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "tolm/base/os_error.hpp"
#include "tolm/base/unique_fd.hpp"

namespace tolm {

namespace {

constexpr std::string_view kNulPathText = "path contains a NUL byte";
constexpr std::string_view kNotRegularText = "not a regular file";
constexpr std::string_view kTempMark = ".tmp-";
constexpr std::size_t kTempSuffixLength = 6;  // random letters and digits

bool has_nul(const std::filesystem::path& path) { return path.native().find('\0') != std::string::npos; }

// The umask as the kernel reports it. Setting it to 0 and back to read it is process-wide: a file
// another thread creates in between would come out world-writable.
mode_t current_umask() {
  if (UniqueFd fd(::open("/proc/self/status", O_RDONLY | O_CLOEXEC)); fd) {
    char buf[4096];
    ssize_t n = ::read(fd.get(), buf, sizeof buf - 1);
    fd.reset();
    if (n > 0) {
      std::string_view text(buf, static_cast<std::size_t>(n));
      if (auto at = text.find("\nUmask:"); at != std::string_view::npos) {
        std::string value(text.substr(at + 7, 16));
        char* end = nullptr;
        unsigned long mask = std::strtoul(value.c_str(), &end, 8);
        if (end != value.c_str()) return static_cast<mode_t>(mask & 0777);
      }
    }
  }
  return 022;
}

Status write_all_fd(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

bool is_temp_name_of(std::string_view entry, std::string_view prefix) {
  if (!entry.starts_with(prefix) || entry.size() != prefix.size() + kTempSuffixLength) return false;
  for (char c : entry.substr(prefix.size())) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

// Removes the temporaries that interrupted saves of this file left behind. A save in progress holds a
// lock on its temporary; one that nobody holds belongs to a writer that is gone.
void remove_stale_temporaries(int dir_fd, std::string_view prefix) {
  int list_fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (list_fd < 0) return;
  DIR* d = ::fdopendir(list_fd);
  if (d == nullptr) {
    ::close(list_fd);
    return;
  }
  std::vector<std::string> stale;
  while (dirent* e = ::readdir(d)) {
    if (is_temp_name_of(e->d_name, prefix)) stale.emplace_back(e->d_name);
  }
  ::closedir(d);
  for (const auto& name : stale) {
    UniqueFd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) continue;
    struct stat held{};
    if (::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) continue;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a save is writing it now
    struct stat named{};
    if (::fstatat(dir_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino)
      ::unlinkat(dir_fd, name.c_str(), 0);
  }
}

Result<std::string> random_suffix() {
  static constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  unsigned char bytes[kTempSuffixLength];
  ssize_t got = 0;
  do got = ::getrandom(bytes, sizeof bytes, 0);
  while (got < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(sizeof bytes)) return fail(os_error_text(got < 0 ? errno : EAGAIN));
  std::string out;
  for (unsigned char b : bytes) out += kAlphabet[b % (sizeof kAlphabet - 1)];
  return out;
}

// A locked temporary beside the target, still linked (a concurrent clean-up may have removed it
// between its creation and the lock: then another one is made). The caller owns the descriptor.
Result<std::pair<int, std::string>> make_temporary(int dir_fd, std::string_view prefix) {
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::string name = std::string(prefix) + TOLM_TRY(random_suffix());
    UniqueFd fd(::openat(dir_fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
      if (errno == EEXIST) continue;
      return fail(os_error_text(errno));
    }
    if (::flock(fd.get(), LOCK_EX) != 0) {
      int err = errno;
      ::unlinkat(dir_fd, name.c_str(), 0);
      return fail(os_error_text(err));
    }
    struct stat st{};
    if (::fstat(fd.get(), &st) == 0 && st.st_nlink > 0) return std::pair{fd.release(), std::move(name)};
  }
  return fail(os_error_text(EAGAIN));
}

// Rewrites an existing file through its own inode: its other names, owner and mode stay as they are.
Status write_in_place(int dir_fd, const std::string& name, std::string_view bytes, FinalLink link) {
  int nofollow = link == FinalLink::replace ? O_NOFOLLOW : 0;
  UniqueFd fd(::openat(dir_fd, name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | nofollow));
  if (fd.get() < 0) return fail(os_error_text(errno));
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return fail(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(std::string(kNotRegularText));
  if (auto w = write_all_fd(fd.get(), bytes); !w) return w;
  if (::ftruncate(fd.get(), static_cast<off_t>(bytes.size())) != 0) return fail(os_error_text(errno));
  if (::fsync(fd.get()) != 0) return fail(os_error_text(errno));
  if (::close(fd.release()) != 0) return fail(os_error_text(errno));
  return {};
}

}  // namespace

Status write_file_atomic_at(int dir_fd, const std::string& name, std::string_view bytes, FinalLink link) {
  if (name.find('\0') != std::string::npos) return fail(std::string(kNulPathText));
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return fail(os_error_text(EINVAL));
  const std::string prefix = "." + name + std::string(kTempMark);

  struct stat st{};
  const int stat_flags = link == FinalLink::replace ? AT_SYMLINK_NOFOLLOW : 0;
  bool exists = ::fstatat(dir_fd, name.c_str(), &st, stat_flags) == 0;
  if (exists && S_ISLNK(st.st_mode)) exists = false;  // the link itself is replaced
  if (exists && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return fail(std::string(kNotRegularText));

  remove_stale_temporaries(dir_fd, prefix);
  // A file with other names is written through: replacing it would leave them on the old text.
  if (exists && S_ISREG(st.st_mode) && st.st_nlink > 1) return write_in_place(dir_fd, name, bytes, link);

  auto temp = TOLM_TRY(make_temporary(dir_fd, prefix));
  UniqueFd fd(temp.first);
  const std::string& tmp = temp.second;
  auto cleanup_fail = [&](int err) {
    ::unlinkat(dir_fd, tmp.c_str(), 0);
    return fail(os_error_text(err));
  };

  if (exists && S_ISREG(st.st_mode)) {
    if (::fchown(fd.get(), st.st_uid, st.st_gid) != 0) {
      // Not ours to give away (another owner, a group we are not in): keep the owner by writing through.
      ::unlinkat(dir_fd, tmp.c_str(), 0);
      return write_in_place(dir_fd, name, bytes, link);
    }
    if (::fchmod(fd.get(), st.st_mode & 07777) != 0) return cleanup_fail(errno);
  } else if (::fchmod(fd.get(), 0666 & ~current_umask()) != 0) {
    return cleanup_fail(errno);
  }

  if (auto w = write_all_fd(fd.get(), bytes); !w) {
    ::unlinkat(dir_fd, tmp.c_str(), 0);
    return w;
  }
  if (::fsync(fd.get()) != 0) return cleanup_fail(errno);
  if (::renameat(dir_fd, tmp.c_str(), dir_fd, name.c_str()) != 0) return cleanup_fail(errno);
  // Closing drops the lock only now, so a clean-up never takes a temporary that is about to be renamed.
  if (::close(fd.release()) != 0) return fail(os_error_text(errno));
  return {};
}

Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes) {
  if (has_nul(target)) return fail(std::string(kNulPathText));
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  UniqueFd dir_fd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.get() < 0) return fail(os_error_text(errno));
  return write_file_atomic_at(dir_fd.get(), target.filename().string(), bytes, FinalLink::follow);
}

Status create_private_dirs(const std::filesystem::path& dir) {
  if (has_nul(dir)) return fail(std::string(kNulPathText));
  std::filesystem::path walk;
  for (const auto& part : dir) {
    walk /= part;
    if (::mkdir(walk.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error_text(errno));
  }
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0) return fail(os_error_text(errno));
  if (!S_ISDIR(st.st_mode)) return fail(os_error_text(ENOTDIR));
  return {};
}

Result<std::string> read_file_bytes(const std::filesystem::path& path, std::size_t max_bytes) {
  if (has_nul(path)) return fail(std::string(kNulPathText));
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below like any non-file.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return fail(os_error_text(errno));
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return fail(os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(std::string(kNotRegularText));
  auto too_large = [&] { return fail(std::string(kLargerThanText) + std::to_string(max_bytes) + " bytes"); };
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  if (size > max_bytes) return too_large();
  // Sized to the file first and read straight into place; a file that grows while it is read is read
  // on to its end (or the limit), a file that shrinks is cut where it ended. The one byte more finds the
  // end without growing the buffer.
  std::string out;
  std::size_t filled = 0;
  out.resize(size + 1);
  for (;;) {
    if (filled == out.size()) out.resize(out.size() * 2);
    ssize_t n = ::read(fd.get(), out.data() + filled, out.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
    if (filled > max_bytes) return too_large();  // grew while it was read
  }
  out.resize(filled);
  return out;
}

}  // namespace tolm
