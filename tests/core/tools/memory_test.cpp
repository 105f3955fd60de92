/*
 * Checks the notes kept in Markdown files under the home directory, one global file and one for
 * each project path. Saving appends a dated entry and first drops older ones if the file has grown
 * too large; listing parses the file into heading and body pairs, and forgetting removes one pair
 * by its number and writes the rest back in canonical form. The tests compare the exact bytes on
 * disk as well as the returned values. Times are passed in and the time zone is pinned, so the
 * headings are the same on any machine.
 */
#include "tolm/tools/memory.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "file_size_limit.hpp"
#include "pinned_time_zone.hpp"
#include "test_support.hpp"

namespace tolm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Root folder of both scopes: the global file lies directly in it and project files lie under
// "projects". Several tests check that it does not exist to show that a call wrote nothing at all.
fs::path observations() { return test::home() / ".tolm" / "observations"; }

// Local time is pinned to a zone two and a half hours east of UTC.
class Memory : public ::testing::Test {
 protected:
  // 2026-03-04 05:06:07 UTC, 07:36 local, plus the given minutes.
  static TimePoint at(int plus_minutes = 0) {
    // The minutes are a duration and carry over the hour: at(61) is 5 hours and 67 minutes, so
    // 06:07 UTC and 08:37 local.
    return sys_days{year{2026} / 3 / 4} + hours{5} + minutes{6 + plus_minutes} + seconds{7};
  }
  const fs::path project_ = "/Users/me/proj";
  // The digest is written out on purpose. If the naming changed, notes saved under the old name
  // would no longer be found.
  const fs::path project_file_ = observations() / "projects" / "proj_e800f8" / "OBSERVATIONS.md";

 private:
  // POSIX zone strings count the offset from local time to UTC, so the minus sign means east:
  // 05:06 UTC becomes 07:36 local.
  test::PinnedTimeZone zone_{"XYZ-02:30"};
};

TEST_F(Memory, ProjectFolderNamesJoinTheLastComponentAndADigest) {
  struct Case {
    std::string path;
    std::string name;
  };
  // Paths without a usable last component, or with one that is not UTF-8, get the name "project",
  // and the digest keeps them apart. The fixed digest for "." shows that the path is taken as
  // given; resolved against the working directory, it would change from run to run.
  const Case cases[] = {
      {"/Users/me/proj", "proj_e800f8"}, {".", "project_5058f1"},     {"/", "project_6666cd"},
      {"/a/b/", "b_f218dc"},             {"a/..", "project_96ca68"}, {"/x/\xFF", "project_f15750"},
  };
  for (const Case& c : cases) EXPECT_EQ(project_memory_dir_name(c.path), c.name) << c.path;
  EXPECT_EQ(project_observations_path("/Users/me/proj"), project_file_);
  EXPECT_EQ(global_observations_path(), observations() / "OBSERVATIONS.md");
}

TEST_F(Memory, FirstSaveWritesTheHeaderAndTheEntry) {
  ToolResult saved = execute_save_observation(json{{"text", "  remember this \n"}}, project_, at());
  EXPECT_EQ(saved, ToolResult::success("Saved observation (proj_e800f8)"));
  // The title is followed by a blank line and an entry begins with a newline of its own, so the
  // first entry has two blank lines above it and later ones have one. The note is trimmed before
  // it is stored.
  EXPECT_EQ(test::read_all(project_file_), "# Observations\n\n\n## 2026-03-04 07:36\nremember this\n");
  EXPECT_EQ(project_memory_entries(project_),
            (Result<std::vector<ObservationEntry>>(std::vector<ObservationEntry>{{"2026-03-04 07:36", "remember this"}})));

  ASSERT_TRUE(execute_save_observation(json{{"text", "second"}}, project_, at(61)).ok);
  EXPECT_EQ(test::read_all(project_file_),
            "# Observations\n\n\n## 2026-03-04 07:36\nremember this\n\n## 2026-03-04 08:37\nsecond\n");
}

// Nothing but the exact string "global" selects the global file; another case, another type or a
// missing key falls back to the project.
TEST_F(Memory, ScopeChoosesTheFile) {
  struct Case {
    const char* name;
    json scope;  // null: no "scope" key
    bool global;
  };
  const Case cases[] = {
      {"global", "global", true}, {"other case", "Global", false}, {"project", "project", false},
      {"number", 5, false},       {"absent", nullptr, false},
  };
  for (const Case& c : cases) {
    // Without this, a file written by the previous case would satisfy or break the checks on which
    // file exists.
    fs::remove_all(observations());
    json args = {{"text", "note"}};
    if (!c.scope.is_null()) args["scope"] = c.scope;
    ToolResult saved = execute_save_observation(args, project_, at());
    EXPECT_EQ(saved.text, c.global ? "Saved observation (global)" : "Saved observation (proj_e800f8)") << c.name;
    EXPECT_EQ(fs::exists(global_observations_path()), c.global) << c.name;
    EXPECT_EQ(fs::exists(project_file_), !c.global) << c.name;
  }
}

// Covers arguments that are not even an object, such as an array and null. The text has to be
// checked before folders are made, since the root must not appear either.
TEST_F(Memory, SaveWithoutTextChangesNothing) {
  for (const json& args : {json::object(), json{{"text", 5}}, json{{"text", nullptr}}, json{{"note", "x"}},
                           json::array({"text"}), json()}) {
    EXPECT_EQ(execute_save_observation(args, project_, at()), ToolResult::failure("Missing required arg: text"))
        << args.dump();
  }
  EXPECT_FALSE(fs::exists(observations()));
}

// The blank note is trimmed to nothing but its heading is still written. Parsing skips entries
// without a body, so numbers count the listed notes: "two" is number 2, not 3. A removal writes
// back what was parsed, which is when the blank entry disappears.
TEST_F(Memory, BlankNoteIsStoredButNotListedAndGoesAtTheNextRemoval) {
  ASSERT_TRUE(execute_save_observation(json{{"text", "one"}}, project_, at()).ok);
  ASSERT_TRUE(execute_save_observation(json{{"text", "   "}}, project_, at(1)).ok);
  ASSERT_TRUE(execute_save_observation(json{{"text", "two"}}, project_, at(2)).ok);
  EXPECT_EQ(test::read_all(project_file_),
            "# Observations\n\n\n## 2026-03-04 07:36\none\n\n## 2026-03-04 07:37\n\n\n## 2026-03-04 07:38\ntwo\n");
  auto entries = project_memory_entries(project_);
  ASSERT_TRUE(entries.has_value());
  EXPECT_EQ(*entries, (std::vector<ObservationEntry>{{"2026-03-04 07:36", "one"}, {"2026-03-04 07:38", "two"}}));

  auto removed = forget_project_memory(project_, 1);
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(*removed, (ObservationEntry{"2026-03-04 07:36", "one"}));
  EXPECT_EQ(test::read_all(project_file_), "# Observations\n\n## 2026-03-04 07:38\ntwo\n");
}

TEST_F(Memory, ForgetRemovesOneEntryAndRendersTheRest) {
  test::write_all(project_file_,
                  "# Observations\n\nstray text\n\n## a\nfirst\n\n\n## b\nsecond\nmore\n\n## c\r\nthird\r\n");
  const std::string before = test::read_all(project_file_);

  struct NoOp {
    std::uint64_t number;
  };
  // Numbers start at 1 and the file holds three entries, so 0 and 4 lie just outside the range.
  // The outer result is a success and the inner optional is empty, which tells "no such entry"
  // from a failure. The file must stay byte for byte, without being tidied.
  for (NoOp c : {NoOp{0}, NoOp{4}, NoOp{1000}}) {
    auto removed = forget_project_memory(project_, c.number);
    ASSERT_TRUE(removed.has_value()) << c.number;
    EXPECT_FALSE(removed->has_value()) << c.number;
    EXPECT_EQ(test::read_all(project_file_), before) << c.number;
  }

  auto removed = forget_project_memory(project_, 2);
  ASSERT_TRUE(removed.has_value()) << removed.error();
  EXPECT_EQ(*removed, (ObservationEntry{"b", "second\nmore"}));
  // The rewrite starts from the parsed entries, so the stray text, the extra blank lines and the
  // carriage returns go too.
  EXPECT_EQ(test::read_all(project_file_), "# Observations\n\n## a\nfirst\n\n## c\nthird\n");

  ASSERT_TRUE(forget_project_memory(project_, 1).has_value());
  // Number 1 again, because the remaining entries move up: after "a" is gone, "c" is the first.
  ASSERT_TRUE(forget_project_memory(project_, 1).has_value());
  EXPECT_EQ(test::read_all(project_file_), "# Observations\n\n");
  EXPECT_EQ(forget_project_memory(project_, 1), (Result<std::optional<ObservationEntry>>(std::nullopt)));
}

TEST_F(Memory, ForgetWithoutAFileRemovesNothing) {
  EXPECT_EQ(forget_project_memory(project_, 1), (Result<std::optional<ObservationEntry>>(std::nullopt)));
  EXPECT_FALSE(fs::exists(observations()));
}

TEST_F(Memory, ReadObservationsJoinsGlobalAndProjectTexts) {
  EXPECT_EQ(execute_read_observations(project_), ToolResult::success("No observations yet."));

  // A file that holds just the title counts as empty and is left out of the joined text, so no
  // separator appears before the project note further down.
  test::write_all(global_observations_path(), "# Observations\n\n");
  EXPECT_EQ(execute_read_observations(project_), ToolResult::success("No observations yet."));

  ASSERT_TRUE(execute_save_observation(json{{"text", "proj note"}}, project_, at()).ok);
  EXPECT_EQ(execute_read_observations(project_),
            ToolResult::success("# Observations\n\n\n## 2026-03-04 07:36\nproj note"));

  // The global text comes first although it was saved later. Both texts are trimmed at the end
  // before they are joined, which is why no newline precedes the blank line above "---".
  ASSERT_TRUE(execute_save_observation(json{{"text", "global note"}, {"scope", "global"}}, project_, at(1)).ok);
  EXPECT_EQ(execute_read_observations(project_),
            ToolResult::success("# Observations\n\n\n## 2026-03-04 07:37\nglobal note\n\n---\n\n"
                                "# Observations\n\n\n## 2026-03-04 07:36\nproj note"));
  // Another project sees only the global notes.
  EXPECT_EQ(execute_read_observations("/Users/me/other"),
            ToolResult::success("# Observations\n\n\n## 2026-03-04 07:37\nglobal note"));
}

// Invalid bytes are reported, not replaced. For the removal this matters most: writing back a
// repaired text would change notes the user did not ask to touch.
TEST_F(Memory, FilesThatAreNotUtf8AreErrors) {
  test::write_all(project_file_, "# Observations\n\n## a\n\xFF\xFE\n");
  const std::string error = "Error: stream did not contain valid UTF-8";
  EXPECT_EQ(execute_read_observations(project_), ToolResult::failure(error));
  EXPECT_EQ(project_memory_entries(project_).error(), error);
  EXPECT_EQ(forget_project_memory(project_, 1).error(), error);
  EXPECT_EQ(read_observation_file(project_file_).error(), error);
}

TEST_F(Memory, SomethingElseAtTheFilePathIsAnError) {
  // Makes a directory with the file's own name. Reading treats it like a missing file, while
  // saving reports the system's error.
  fs::create_directories(project_file_);
  EXPECT_EQ(read_observation_file(project_file_), (Result<std::optional<std::string>>(std::nullopt)));
  EXPECT_EQ(execute_save_observation(json{{"text", "x"}}, project_, at()),
            ToolResult::failure("Error: Is a directory (os error 21)"));
}

// The two largest values the size rule separates: at the limit nothing is dropped, one byte over
// the older half of the entries goes.
std::string file_of(std::size_t entries, std::size_t total_bytes) {
  std::string text = "# Observations\n";
  // The bytes after the title are shared out evenly and the last entry takes the remainder: for 9
  // entries in 50,000 bytes, 49,985 / 9 gives 5,553 each and 5,561 for the last. There must be at
  // least one entry, and a share must be larger than its heading, or the unsigned subtraction
  // below wraps.
  const std::size_t per_entry = (total_bytes - text.size()) / entries;
  for (std::size_t i = 1; i <= entries; ++i) {
    std::string head = "\n## h" + std::to_string(i) + "\n";
    std::size_t body = (i == entries ? total_bytes - text.size() : per_entry) - head.size() - 1;
    text += head + std::string(body, 'a' + static_cast<char>(i)) + "\n";
  }
  return text;
}

TEST_F(Memory, LargeFileDropsItsOlderHalfBeforeTheNewNote) {
  struct Case {
    std::size_t entries, bytes;
    std::vector<std::string> kept_headings;
  };
  // The title counts as a piece but stays. Half the pieces, rounded down, less the title are
  // dropped: 10 pieces give 5 - 1 = 4, 3 give 1 - 1 = 0 and 4 give 2 - 1 = 1. The size is measured
  // before the new note is added, since a file of exactly 50,000 bytes keeps everything.
  const Case cases[] = {
      {9, 50'100, {"h5", "h6", "h7", "h8", "h9"}},                    // 10 pieces: 4 dropped
      {9, 50'000, {"h1", "h2", "h3", "h4", "h5", "h6", "h7", "h8", "h9"}},  // not over the limit
      {2, 60'000, {"h1", "h2"}},                                       // 3 pieces: nothing dropped
      {3, 60'000, {"h2", "h3"}},                                       // 4 pieces: 1 dropped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const std::string text = file_of(c.entries, c.bytes);
    // The cases sit close to the limit, so a file of slightly different size could test the wrong
    // side of it.
    ASSERT_EQ(text.size(), c.bytes);
    test::write_all(project_file_, text);
    ASSERT_TRUE(execute_save_observation(json{{"text", "new"}}, project_, at()).ok);
    auto entries = project_memory_entries(project_);
    ASSERT_TRUE(entries.has_value());
    std::vector<std::string> headings;
    for (const auto& e : *entries) headings.push_back(e.heading);
    std::vector<std::string> expected = c.kept_headings;
    expected.push_back("2026-03-04 07:36");
    EXPECT_EQ(headings, expected);
    EXPECT_TRUE(test::read_all(project_file_).ends_with("\n## 2026-03-04 07:36\nnew\n"));
  }
}

TEST_F(Memory, ParseSplitsAtHeadingLinesOnly) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<ObservationEntry> entries;
  };
  // A heading is a line that starts with "## ", so such a line inside a note splits it in two,
  // while "###" and "##t" do not. An entry with an empty body is dropped, but an empty heading is
  // allowed. The title line is removed wherever it stands, even within a body.
  const Case cases[] = {
      {"note holding a heading line", "# Observations\n\n## t\nsee below\n## Details\nthe details\n",
       {{"t", "see below"}, {"Details", "the details"}}},
      {"deeper headings stay body", "## t\n### sub\ntext\n#### x", {{"t", "### sub\ntext\n#### x"}}},
      {"two headings in a row", "## first\n## second\nbody", {{"second", "body"}}},
      {"text before the first heading", "intro\n# Observations\n## t\n\n  body  \n\n", {{"t", "body"}}},
      {"title inside a body", "## t\na\n# Observations\nb", {{"t", "a\nb"}}},
      {"carriage returns", "## t \r\nline 1\r\nline 2\r\n", {{"t", "line 1\nline 2"}}},
      {"heading without blank", "##t\nbody", {}},
      {"bare marker", "## \nbody", {{"", "body"}}},
      {"nothing", "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_observation_entries(c.text), c.entries) << c.name;
}

TEST_F(Memory, RenderWritesTheCanonicalForm) {
  EXPECT_EQ(render_observation_entries({}), "# Observations\n\n");
  EXPECT_EQ(render_observation_entries({{"a", "x"}, {"b", "y\nz"}}), "# Observations\n\n## a\nx\n\n## b\ny\nz\n");
  const std::vector<ObservationEntry> entries = {{"h1", "one"}, {"h2", "two\n\nparagraphs"}};
  // Parsing gives back what was rendered, including a blank line inside a body. This holds for
  // trimmed, non-empty bodies without heading lines of their own.
  EXPECT_EQ(parse_observation_entries(render_observation_entries(entries)), entries);
}

// A removal reads the file and writes it back, so a save that lands in between would be lost
// unless the two exclude each other. The note to remove is saved before the threads start and
// saves append, so it is number 1 whenever the removal runs. What remains is 3 x 40 = 120 notes,
// far too little text for the size rule to drop some.
TEST_F(Memory, ConcurrentSavesAndRemovalsLoseNothing) {
  constexpr int kPerThread = 40;
  ASSERT_TRUE(execute_save_observation(json{{"text", "to remove"}}, project_, at()).ok);
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    // The thread number is copied, because the loop variable changes while the thread is running.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        execute_save_observation(json{{"text", "t" + std::to_string(t) + " n" + std::to_string(i)}}, project_, at());
      }
    });
  }
  threads.emplace_back([&] { EXPECT_TRUE(forget_project_memory(project_, 1).has_value()); });
  for (auto& th : threads) th.join();
  auto entries = project_memory_entries(project_);
  ASSERT_TRUE(entries.has_value());
  EXPECT_EQ(entries->size(), 3u * kPerThread);
  for (const auto& e : *entries) EXPECT_NE(e.body, "to remove");
}

using test::FileSizeLimit;

TEST_F(Memory, FailedSaveLeavesTheFileAsItWas) {
  // The file is over the size limit on purpose, so the save has to replace its contents and not
  // just append to them.
  const std::string text = file_of(9, 50'100);
  test::write_all(project_file_, text);
  ToolResult saved;
  {
    // The limit starts after the 50,100-byte file is written, which would itself fail under it.
    // The shortened text is still far above 1,000 bytes, so the write fails partway, and the old
    // file must survive that whole.
    FileSizeLimit limit(1000);
    saved = execute_save_observation(json{{"text", "new"}}, project_, at());
  }
  EXPECT_EQ(saved, ToolResult::failure("Error: File too large (os error 27)"));
  EXPECT_EQ(test::read_all(project_file_), text);
}

}  // namespace
}  // namespace tolm
