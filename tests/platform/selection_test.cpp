#include "tolm/platform/selection.hpp"

#include <gtest/gtest.h>

#include <string>

#include "x_test_window.hpp"
#include "xvfb_server.hpp"

namespace tolm::platform {
namespace {

using namespace std::chrono_literals;

// Text of the given size in bytes, multi-byte characters included so pieces split them.
std::string text_of(std::size_t bytes) {
  const std::string unit = "line \u00e9\u0436\u4e2d\U0001F600 ";
  std::string out;
  while (out.size() + unit.size() <= bytes) out += unit;
  out.append(bytes - out.size(), 'x');
  return out;
}

class Selection : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok()) << xvfb_.error();
    owner_ = std::make_unique<test::XTestWindow>(xvfb_.display(), "Owner", "Owner", 0, 0, 50, 50);
    ASSERT_TRUE(owner_->ok()) << owner_->error();
  }

  test::XvfbServer xvfb_{320, 200, 24};
  std::unique_ptr<test::XTestWindow> owner_;
};

// Small selections come in one property, larger ones in pieces; every size reads back whole.
TEST_F(Selection, ReadsSelectionsOfAnySizeWhole) {
  struct Case {
    std::size_t bytes;
    std::size_t piece;
  };
  const Case cases[] = {{4000, 4000}, {5000, 4000}, {100 * 1024, 4000}, {3 * 1024 * 1024 + 7, 1 << 20}};
  for (const auto& c : cases) {
    const std::string text = text_of(c.bytes);
    owner_->own_selection(text, c.piece);
    auto read = read_selected_text(5s, xvfb_.display());
    ASSERT_TRUE(read) << c.bytes << ": " << read.error();
    EXPECT_EQ(read->size(), text.size()) << c.bytes;
    EXPECT_TRUE(*read == text) << c.bytes;
  }
}

TEST_F(Selection, RefusesMoreThanTheCap) {
  owner_->own_selection(std::string(kMaxSelectionBytes + 1, 'a'), 1 << 20);
  EXPECT_EQ(read_selected_text(5s, xvfb_.display()).error(), "the selection is larger than 16 MiB");
  // The owner still answers afterwards.
  owner_->own_selection("small");
  EXPECT_EQ(read_selected_text(5s, xvfb_.display()), "small");
}

}  // namespace
}  // namespace tolm::platform
