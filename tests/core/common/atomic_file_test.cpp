/*
 * Checks the file helpers against a real file system: private folder creation, whole-file reads
 * and saves that replace a file through a temporary beside it. The tests look at what a save
 * leaves behind, meaning content, mode, owner, links and the names in the folder, as well as at
 * the returned error. A listing of the folder is how a forgotten temporary shows up. Cases where a
 * plain rename would do harm, such as hard links, symbolic links and special files, each have
 * their own test.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test_support.hpp"
#include "tolm/base/unique_fd.hpp"
#include "tolm/common/atomic_file.hpp"

using namespace tolm;
namespace fs = std::filesystem;

namespace {

// The directory iterator gives no fixed order, so callers expecting more than one name sort the
// result. Names starting with a dot are included, which the checks for temporaries depend on.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

unsigned mode_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  // The mask keeps the permission bits together with set-uid, set-gid and sticky, and drops the
  // file type.
  return st.st_mode & 07777;
}

}  // namespace

TEST(CreatePrivateDirs, EveryNewLevelIsPrivateExistingOnesUntouched) {
  test::TempDir dir;
  fs::create_directory(dir / "shared");
  // Set explicitly, since the mode from create_directory depends on the umask.
  fs::permissions(dir / "shared", fs::perms(0755));
  ASSERT_TRUE(create_private_dirs(dir / "shared/a/b"));
  EXPECT_EQ(mode_of(dir / "shared"), 0755u);
  EXPECT_EQ(mode_of(dir / "shared/a"), 0700u);
  EXPECT_EQ(mode_of(dir / "shared/a/b"), 0700u);
  EXPECT_TRUE(create_private_dirs(dir / "shared/a/b"));  // existing: fine
}

TEST(CreatePrivateDirs, Failures) {
  test::TempDir dir;
  test::write_all(dir / "file", "x");
  struct Case {
    fs::path path;
    const char* error;
  };
  // In the first case the path itself is a file, in the second one of its parents is; both must
  // report the same system error.
  const std::vector<Case> cases = {
      {dir / "file", "Not a directory (os error 20)"},
      {dir / "file/below", "Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    auto r = create_private_dirs(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), c.error) << c.path;
  }
}

TEST(WriteFileAtomic, FailedWriteLeavesTargetAndNoTemporary) {
  test::TempDir dir;
  auto target = dir / "config.json";
  ASSERT_TRUE(write_file_atomic(target, "old"));
  fs::create_directory(dir / "blocker");
  // Renaming a file over a non-empty directory fails after the temporary was written.
  test::write_all(dir / "blocker/x", "");
  // The target is a folder with something in it, so the failure comes late, at the rename, when
  // there is already a temporary to clean up.
  auto r = write_file_atomic(dir / "blocker", "new");
  ASSERT_FALSE(r);
  EXPECT_EQ(test::read_all(target), "old");
  std::vector<std::string> names = names_in(dir.path());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"blocker", "config.json"}));
}

TEST(WriteFileAtomic, NewFileFollowsUmaskAndEmptyContentIsWritten) {
  test::TempDir dir;
  // The umask belongs to the whole process, so it is put back before any ASSERT can return. A new
  // file asks for 0666, and 0666 without the bits of 027 is 0640.
  mode_t old = ::umask(027);
  auto r = write_file_atomic(dir / "f", "");
  ::umask(old);
  ASSERT_TRUE(r);
  EXPECT_EQ(mode_of(dir / "f"), 0640u);
  EXPECT_EQ(fs::file_size(dir / "f"), 0u);
}

TEST(ReadFileBytes, WholeFileAndErrors) {
  test::TempDir dir;
  std::string big(200000, 'x');
  // A NUL byte in the middle shows that the content is handled by length and not as a C string.
  big[123456] = '\0';
  test::write_all(dir / "big", big);
  EXPECT_EQ(read_file_bytes(dir / "big"), big);
  EXPECT_EQ(read_file_bytes(dir / "missing").error(), "No such file or directory (os error 2)");
  fs::create_directory(dir / "d");
  EXPECT_EQ(read_file_bytes(dir / "d").error(), "Is a directory (os error 21)");
}

TEST(WriteFileAtomic, ReplacedFileKeepsModeAndOwner) {
  test::TempDir dir;
  struct Case {
    mode_t mode;
    uid_t uid;
    gid_t gid;
  };
  // Other owners can be given away only by root; otherwise the file's own owner is kept.
  const bool root = ::geteuid() == 0;
  const Case cases[] = {
      {0640, ::geteuid(), ::getegid()},
      {0751, root ? 1234u : ::geteuid(), root ? 5678u : ::getegid()},
      {04755, ::geteuid(), ::getegid()},
  };
  for (const auto& c : cases) {
    auto f = dir / "kept";
    test::write_all(f, "old");
    ASSERT_EQ(::chown(f.c_str(), c.uid, c.gid), 0);
    // The mode is set after the owner because chown may clear the set-uid bit, which the 04755
    // case needs.
    ASSERT_EQ(::chmod(f.c_str(), c.mode), 0);
    ASSERT_TRUE(write_file_atomic(f, "new"));
    struct stat st{};
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(st.st_uid, c.uid);
    EXPECT_EQ(st.st_gid, c.gid);
    EXPECT_EQ(test::read_all(f), "new");
  }
}

TEST(WriteFileAtomic, HardLinkedFileIsWrittenInPlace) {
  test::TempDir dir;
  test::write_all(dir / "a", "a long old text");
  fs::create_hard_link(dir / "a", dir / "b");
  // Renaming a temporary over "a" would give it a new inode and leave "b" with the old text. The
  // new text is shorter than the old, so a write in place must also cut off the rest.
  ASSERT_TRUE(write_file_atomic(dir / "a", "short"));
  EXPECT_EQ(test::read_all(dir / "b"), "short");
  EXPECT_EQ(fs::hard_link_count(dir / "a"), 2u);
  EXPECT_TRUE(fs::equivalent(dir / "a", dir / "b"));
}

TEST(WriteFileAtomic, LeftoverTemporariesOfThatFileAreRemoved) {
  test::TempDir dir;
  // A leftover is recognised by a leading dot, the target's name, ".tmp-" and exactly six letters
  // or digits. The names below each miss one part: another file's name, a suffix that is too long,
  // an underscore in the suffix, no leading dot. The last one fits the pattern but is locked.
  const std::vector<std::string> stale = {".f.txt.tmp-Ab12cZ", ".f.txt.tmp-000000"};
  const std::vector<std::string> others = {".g.txt.tmp-Ab12cZ", ".f.txt.tmp-toolong7", ".f.txt.tmp-ab_12c",
                                           "f.txt.tmp-Ab12cZ", ".f.txt.tmp-held00"};
  for (const auto& n : stale) test::write_all(dir / n, "half");
  for (const auto& n : others) test::write_all(dir / n, "keep");
  // A save in progress holds a lock on its temporary: that one stays.
  int held = ::open((dir / ".f.txt.tmp-held00").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // A flock lock belongs to the open file description, so it also holds off a second open from
  // this same process, and a read-only descriptor is enough to take it.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  ASSERT_TRUE(write_file_atomic(dir / "f.txt", "saved"));
  ::close(held);
  std::vector<std::string> names = names_in(dir.path());
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected = others;
  expected.push_back("f.txt");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  EXPECT_EQ(test::read_all(dir / "f.txt"), "saved");
}

TEST(WriteFileAtomic, SpecialFilesAndNulPathsAreRefused) {
  test::TempDir dir;
  // Opening a pipe with no other end can block forever, so the helpers have to refuse it without
  // waiting.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  struct Case {
    fs::path path;
    const char* read_error;
    const char* write_error;
  };
  // The length 5 is given for the last path because the literal would otherwise end at its NUL
  // byte.
  const Case cases[] = {
      {dir / "pipe", "not a regular file", "not a regular file"},
      {"/dev/zero", "not a regular file", "not a regular file"},
      {fs::path(std::string("f\0ile", 5)), "path contains a NUL byte", "path contains a NUL byte"},
  };
  for (const auto& c : cases) {
    auto read = read_file_bytes(c.path);
    ASSERT_FALSE(read) << c.path;
    EXPECT_EQ(read.error(), c.read_error) << c.path;
    auto written = write_file_atomic(c.path, "x");
    ASSERT_FALSE(written) << c.path;
    EXPECT_EQ(written.error(), c.write_error) << c.path;
  }
  struct stat st{};
  ASSERT_EQ(::stat((dir / "pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  // Passed on as a C string, that path would be cut to "f" and the save would create a file of
  // that name in the working directory.
  EXPECT_FALSE(fs::exists("f"));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"pipe"});
}

// Saves of one file from several threads at once: clearing leftovers never takes a temporary that
// another save is still writing, and every save lands whole.
TEST(WriteFileAtomic, ConcurrentSavesOfOneFileAllSucceed) {
  test::TempDir dir;
  auto target = dir / "shared.txt";
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Each thread writes its own letter and length, for example 1002 times 'c' for t = 2, so a
      // mix of two saves would show as mixed letters.
      std::string text(1000 + t, static_cast<char>('a' + t));
      for (int i = 0; i < 50; ++i)
        if (!write_file_atomic(target, text)) ++failures;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  std::string last = test::read_all(target);
  ASSERT_GE(last.size(), 1000u);
  // Which thread saves last is open, so the test only asks that the content is a single repeated
  // letter.
  EXPECT_EQ(last, std::string(last.size(), last[0]));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"shared.txt"});
}

// Inside an open directory, a name that is a link is replaced, never written through: the file it names
// elsewhere (hard-linked or not) keeps its text. Paths given whole still write through their link.
TEST(WriteFileAtomic, InAnOpenDirectoryALinkIsReplacedNotFollowed) {
  test::TempDir dir;
  fs::create_directories(dir / "in");
  test::write_all(dir / "elsewhere", "kept");
  // The second name matters: a file with two hard links is written in place, so following the link
  // would change this text.
  fs::create_hard_link(dir / "elsewhere", dir / "elsewhere2");
  fs::create_symlink(dir / "elsewhere", dir / "in" / "link");
  fs::create_symlink(dir / "missing", dir / "in" / "dangling");
  // An O_PATH descriptor can't read the folder, but it is enough as the base for calls that take a
  // directory and a name.
  UniqueFd in(::open((dir / "in").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(in);
  for (const char* name : {"link", "dangling"}) {
    ASSERT_TRUE(write_file_atomic_at(in.get(), name, "new", FinalLink::replace)) << name;
    EXPECT_FALSE(fs::is_symlink(dir / "in" / name)) << name;
    EXPECT_EQ(test::read_all(dir / "in" / name), "new") << name;
  }
  EXPECT_EQ(test::read_all(dir / "elsewhere"), "kept");
  EXPECT_FALSE(fs::exists(dir / "missing"));
  // The name must be a single entry of the open folder; an empty name, the dot names and anything
  // with a slash could lead elsewhere.
  for (const char* bad : {"", ".", "..", "a/b"})
    EXPECT_FALSE(write_file_atomic_at(in.get(), bad, "x", FinalLink::replace)) << bad;

  fs::create_symlink(dir / "elsewhere", dir / "in" / "through");
  ASSERT_TRUE(write_file_atomic(dir / "in" / "through", "written"));
  EXPECT_EQ(test::read_all(dir / "elsewhere"), "written");  // hard-linked: written through its inode
}
