// Opening beneath a directory: links and ".." refused on the way, plain paths opened.
#include <gtest/gtest.h>
#include <fcntl.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "test_support.hpp"
#include "tolm/base/os_error.hpp"
#include "tolm/common/open_beneath.hpp"

using namespace tolm;
namespace fs = std::filesystem;

TEST(OpenBeneath, FollowsNoLinkAndNeverLeavesTheDirectory) {
  test::TempDir dir;
  test::write_all(dir / "root" / "sub" / "f.txt", "inside");
  test::write_all(dir / "outside" / "f.txt", "outside");
  fs::create_directory_symlink(dir / "outside", dir / "root" / "out");
  fs::create_directory_symlink("sub", dir / "root" / "near");  // stays inside, still a link
  fs::create_symlink("sub/f.txt", dir / "root" / "file_link");
  auto root = open_without_links(dir / "root", O_PATH | O_DIRECTORY);
  ASSERT_TRUE(root) << root.error();

  // An O_PATH descriptor, opened again for reading, reads the very file.
  auto found = open_beneath(root->get(), "sub/f.txt", O_PATH);
  ASSERT_TRUE(found);
  auto readable = reopen(found->get(), O_RDONLY);
  ASSERT_TRUE(readable);
  char buf[16] = {};
  EXPECT_EQ(::read(readable->get(), buf, sizeof buf), 6);
  EXPECT_EQ(std::string(buf), "inside");
  EXPECT_TRUE(open_beneath(root->get(), "", O_PATH | O_DIRECTORY));
  EXPECT_TRUE(open_beneath(root->get(), ".", O_PATH | O_DIRECTORY));
  const std::string loop = os_error_text(ELOOP);
  const std::string cross = os_error_text(EXDEV);
  struct Case {
    const char* path;
    std::string error;
  };
  for (const Case& c : {Case{"out/f.txt", loop}, Case{"near/f.txt", loop}, Case{"file_link", loop},
                        Case{"../outside/f.txt", cross}, Case{"sub/../../outside/f.txt", cross},
                        Case{"/etc/passwd", cross}}) {
    auto fd = open_beneath(root->get(), c.path, O_RDONLY);
    ASSERT_FALSE(fd) << c.path;
    EXPECT_EQ(fd.error(), c.error) << c.path;
  }
  // A resolved path with a link anywhere in it is refused as a whole.
  EXPECT_EQ(open_without_links(dir / "root" / "out", O_PATH).error(), loop);
}
