// The active project and the recent list through the dispatcher, in a temporary HOME.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <regex>

#include "../command_harness.hpp"
#include "commands/active_project.hpp"
#include "test_support.hpp"
#include "tolm/config/config.hpp"

using namespace tolm;
using tolm::test::CommandHarness;
namespace fs = std::filesystem;

namespace {

// Built at each call, so it follows whatever test::home() returns at that moment.
fs::path config_file() { return test::home() / ".tolm" / "config.json"; }

// A fresh folder (canonical, since the temporary folder may sit behind a link) with the given entries.
fs::path make_dir(const fs::path& where, const std::vector<std::string>& files = {}) {
  // Makes missing parents as well and accepts a folder that already exists, so a nested path such
  // as work/app needs one call.
  fs::create_directories(where);
  // The files are empty because the tests depend only on entry names. A ".git" passed here becomes
  // a plain file, not a directory.
  for (const auto& f : files) test::write_all(where / f, "");
  // Must come after the creation, since canonical() fails on a path that does not exist. The
  // result is compared as text with the paths the commands answer.
  return fs::canonical(where);
}

// The nested braces make an object with one member, so args("path", "/a") gives {"path":"/a"}.
ordered_json args(std::string_view key, const std::string& value) { return ordered_json{{std::string(key), value}}; }

// Keeps the order of the list, which the tests compare as newest first. The state must hold a
// "recent" array, because operator[] on a const json has no defined result for a missing key.
std::vector<std::string> recent_paths(const ordered_json& state) {
  std::vector<std::string> out;
  for (const auto& p : state["recent"]) out.push_back(p["path"].get<std::string>());
  return out;
}

using test::InDirectory;

}  // namespace

TEST(ScanProject, FindsTheEcosystemsOfTheMarkerFiles) {
  struct Case {
    std::vector<std::string> files;
    // The expected array as JSON text, in alphabetical order and not in the order of the files.
    std::string ecosystems;
    bool has_code;
  };
  // Several markers of one ecosystem give one entry, and the answer is sorted: Cargo.toml comes
  // first in its row, yet "python" precedes "rust". A lone .git is listed but does not count as
  // code. Names match by exact case, so package.JSON and cargo.toml find nothing.
  const Case cases[] = {
      {{}, "[]", false},
      {{"README.md", "main.c"}, "[]", false},
      {{"package.json", "pnpm-workspace.yaml"}, R"(["node"])", true},
      {{"Cargo.toml", "requirements.txt", "setup.py", "pyproject.toml"}, R"(["python","rust"])", true},
      {{"go.mod", "composer.json", "Gemfile"}, R"(["go","php","ruby"])", true},
      {{"pom.xml", "build.gradle", "build.gradle.kts"}, R"(["jvm"])", true},
      {{"Package.swift", "mix.exs", "deno.json", "bun.lock"}, R"(["bun","deno","elixir","swift"])", true},
      {{"package.json", "pnpm-workspace.yaml", ".git"}, R"(["git","node"])", true},
      {{".git"}, R"(["git"])", false},
      {{"package.JSON", "cargo.toml"}, "[]", false},
  };
  test::TempDir tmp;
  // Numbers the folders p0, p1 and so on, so that the markers of one case cannot show up in the
  // next.
  int n = 0;
  for (const auto& c : cases) {
    fs::path dir = make_dir(tmp / ("p" + std::to_string(n++)), c.files);
    CommandHarness h;
    // The comparison below is on the dumped text, so the order in which these keys are inserted is
    // part of what is checked.
    ordered_json expected = ordered_json::object();
    expected["path"] = dir.string();
    expected["name"] = dir.filename().string();
    expected["ecosystems"] = ordered_json::parse(c.ecosystems);
    expected["has_code"] = c.has_code;
    EXPECT_EQ(h.text("scan_project", args("path", dir.string())), "ok:" + dump_compact(expected)) << dir;
  }
  EXPECT_FALSE(fs::exists(config_file()));  // nothing recorded
}

TEST(ScanProject, FollowsLinksToMarkersButNotDanglingOnes) {
  test::TempDir tmp;
  fs::path dir = make_dir(tmp / "p");
  test::write_all(tmp / "real-gemfile", "");
  fs::create_directory(dir / ".git");  // a directory counts as a marker too
  fs::create_symlink(tmp / "real-gemfile", dir / "Gemfile");
  // The target does not exist, so "go" must be absent from the answer although an entry named
  // go.mod is there.
  fs::create_symlink(tmp / "missing", dir / "go.mod");
  auto answer = CommandHarness().call("scan_project", args("path", dir.string()));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(dump_compact((*answer)["ecosystems"]), R"(["git","ruby"])");
}

TEST(ScanProject, AnswersTheCanonicalPathForLinksRelativePathsAndTrailingSlashes) {
  test::TempDir tmp;
  fs::path dir = make_dir(tmp / "work" / "app", {"go.mod"});
  fs::create_symlink(dir, tmp / "link");
  // The relative forms below resolve only from inside the temporary folder.
  InDirectory cwd(tmp.path());
  for (std::string given : {(tmp / "link").string(), std::string("work/app"), std::string("work/app/"), std::string("./work/../work/app/.")}) {
    auto answer = CommandHarness().call("scan_project", args("path", given));
    ASSERT_TRUE(answer) << given << ": " << answer.error();
    EXPECT_EQ((*answer)["path"], dir.string()) << given;
    // The name comes from the resolved path, so the link called "link" still answers "app".
    EXPECT_EQ((*answer)["name"], "app") << given;
  }
}

TEST(ScanProject, RefusesWhatIsNotADirectoryNamingTheArgumentAsPassed) {
  test::TempDir tmp;
  test::write_all(tmp / "file.txt", "x");
  fs::create_symlink(tmp / "nowhere", tmp / "dangling");
  CommandHarness h;
  // The error repeats the argument untouched: the trailing slash stays, and an empty argument
  // leaves nothing after the colon. Missing paths get this same message here, whereas
  // set_active_project reports them as not existing.
  for (std::string given : {(tmp / "file.txt").string(), (tmp / "missing").string() + "/", (tmp / "dangling").string(),
                            std::string(""), std::string("./no such")}) {
    EXPECT_EQ(h.text("scan_project", args("path", given)), "err:Not a directory: " + given) << given;
  }
}

TEST(ProjectName, IsTheLastComponentOrTheWholePathWithInvalidBytesReplaced) {
  struct Case {
    std::string path, name;
  };
  // The root and a path ending in ".." have no last component fit for a name, so the whole path is
  // used. A trailing slash is ignored. The byte ff is not valid UTF-8 and becomes U+FFFD, which is
  // ef bf bd in UTF-8.
  const Case cases[] = {
      {"/", "/"},
      {"/home/me/app", "app"},
      {"/home/me/app/", "app"},
      {"/home/me/..", "/home/me/.."},
      {"/tmp/caf\xff", "caf\xef\xbf\xbd"},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop::project_name_for(c.path), c.name) << c.path;
  // The same rule seen through the command: for the root, name and path are both "/".
  auto root = CommandHarness().call("scan_project", args("path", "/"));
  ASSERT_TRUE(root);
  EXPECT_EQ((*root)["name"], "/");
  EXPECT_EQ((*root)["path"], "/");
}

TEST(ScanProject, ADirectoryNameThatIsNotUtf8IsShownWithReplacementCharacters) {
  test::TempDir tmp;
  fs::path canonical_tmp = fs::canonical(tmp.path());
  fs::create_directory(canonical_tmp / "caf\xff");
  // Command arguments are JSON texts, so such a path reaches the scan only from the folder dialog's side.
  auto scan = desktop::scan_project((canonical_tmp / "caf\xff").string());
  ASSERT_TRUE(scan) << scan.error();
  EXPECT_EQ(scan->name, "caf\xef\xbf\xbd");
  // The path is changed as well, so the answered text no longer spells the name of the directory
  // on disk.
  EXPECT_EQ(scan->path, (canonical_tmp / "caf\xef\xbf\xbd").string());
}

TEST(SetActiveProject, RecordsTheProjectAsActiveAndFirstOfTheRecentList) {
  test::TempDir tmp;
  fs::path dir = make_dir(tmp / "shop", {"package.json", "pnpm-workspace.yaml", ".git"});
  CommandHarness h;
  auto state = h.call("set_active_project", args("path", dir.string()));
  ASSERT_TRUE(state) << state.error();
  const ordered_json& active = (*state)["active"];
  std::vector<std::string> keys;
  for (const auto& [k, v] : active.items()) keys.push_back(k);
  // The answer keeps this order of keys, unlike the file, where they are sorted.
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "name", "last_opened", "ecosystems"}));
  EXPECT_EQ(active["path"], dir.string());
  EXPECT_EQ(active["name"], "shop");
  EXPECT_EQ(dump_compact(active["ecosystems"]), R"(["git","node"])");
  // The time is in UTC with an explicit +00:00, and its fraction is either absent or exactly 3, 6
  // or 9 digits long. regex_match must cover the whole string, so nothing may follow the offset.
  EXPECT_TRUE(std::regex_match(active["last_opened"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
      << active["last_opened"];
  // The active project and the single recent entry are the same record, down to the time.
  EXPECT_EQ(dump_compact((*state)["recent"]), "[" + dump_compact(active) + "]");

  // Flat in the file, the records' keys in ascending order.
  std::string text = test::read_all(config_file());
  json file = json::parse(text);
  EXPECT_EQ(file["active_project"]["path"], dir.string());
  EXPECT_EQ(file["recent_projects"].size(), 1u);
  // Searches from the "active_project" key onwards, so that the positions compared start in that
  // record and not in earlier text.
  auto at = [&](std::string_view key) { return text.find(key, text.find("\"active_project\"")); };
  EXPECT_LT(at("\"ecosystems\""), at("\"last_opened\""));
  EXPECT_LT(at("\"last_opened\""), at("\"name\""));
  EXPECT_LT(at("\"name\""), at("\"path\""));

  // A later read must give the same text as the answer of the change itself.
  EXPECT_EQ(h.text("get_active_project"), "ok:" + dump_compact(*state));
  EXPECT_EQ(desktop::agent_cwd(), dir);
}

TEST(SetActiveProject, MakingTheSameDirectoryActiveAgainMovesItToTheFrontWithTheNewerTime) {
  test::TempDir tmp;
  fs::path a = make_dir(tmp / "a"), b = make_dir(tmp / "b");
  // A fixed start makes the stored times predictable, so they can be compared as exact text.
  TimePoint t0 = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1};
  ASSERT_TRUE(desktop::set_active_project(a.string(), t0));
  ASSERT_TRUE(desktop::set_active_project(b.string(), t0 + std::chrono::seconds(1)));
  // 2500 ms after the start is 00:00:02.500. The fraction is written only when there is one: the
  // entry at exactly one second ends in 00:00:01+00:00.
  auto state = desktop::set_active_project(a.string(), t0 + std::chrono::milliseconds(2500));
  ASSERT_TRUE(state) << state.error();
  // An assertion and not an expectation, because the lines below index both entries.
  ASSERT_EQ(state->recent.size(), 2u);
  EXPECT_EQ(state->recent[0].path, a.string());
  EXPECT_EQ(state->recent[0].last_opened, "2026-03-01T00:00:02.500+00:00");
  EXPECT_EQ(state->recent[1].path, b.string());
  EXPECT_EQ(state->recent[1].last_opened, "2026-03-01T00:00:01+00:00");
  EXPECT_EQ(state->active, state->recent[0]);
}

TEST(SetActiveProject, KeepsTwelveRecentProjectsDroppingTheOldest) {
  test::TempDir tmp;
  CommandHarness h;
  std::vector<std::string> opened;
  // Thirteen projects, p0 to p12, are one more than the list holds.
  for (int i = 0; i < 13; ++i) {
    opened.push_back(make_dir(tmp / ("p" + std::to_string(i))).string());
    ASSERT_TRUE(h.call("set_active_project", args("path", opened.back())));
  }
  auto state = h.call("get_active_project");
  ASSERT_TRUE(state);
  // Reading backwards gives p12 down to p1; twelve steps from the end stop just before p0, the
  // entry that must be gone.
  std::vector<std::string> expected(opened.rbegin(), opened.rbegin() + 12);
  EXPECT_EQ(recent_paths(*state), expected);
}

TEST(SetActiveProject, OtherFormsOfOnePathMakeOneEntryAndForgetMatchesOnlyTheStoredText) {
  test::TempDir tmp;
  fs::path dir = make_dir(tmp / "work" / "app");
  fs::create_symlink(dir, tmp / "link");
  InDirectory cwd(tmp.path());
  CommandHarness h;
  // Each form is resolved to the canonical path before it is stored, so the list stays at one
  // entry after every round.
  for (std::string given : {dir.string(), (tmp / "link").string(), std::string("work/app/"), std::string("work/./app")}) {
    auto state = h.call("set_active_project", args("path", given));
    ASSERT_TRUE(state) << given << ": " << state.error();
    EXPECT_EQ(recent_paths(*state), std::vector<std::string>{dir.string()}) << given;
  }
  // Forgetting does not resolve its argument. The link leads to the stored project but its text
  // differs, so the call succeeds and removes nothing. Callers have to pass the path as the state
  // lists it.
  auto unchanged = h.call("forget_recent_project", args("path", (tmp / "link").string()));
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(recent_paths(*unchanged), std::vector<std::string>{dir.string()});
  EXPECT_EQ((*unchanged)["active"]["path"], dir.string());
}

TEST(SetActiveProject, RefusesMissingPathsAndFilesChangingNothing) {
  test::TempDir tmp;
  test::write_all(tmp / "file.txt", "x");
  fs::create_symlink(tmp / "nowhere", tmp / "dangling");
  struct Case {
    std::string path, error;
  };
  // Existence is judged before the kind of entry: a dangling link and a path below a plain file
  // count as missing, and only an existing file gets "Not a directory".
  const Case cases[] = {
      {(tmp / "missing").string(), "Path does not exist: " + (tmp / "missing").string()},
      {(tmp / "dangling").string(), "Path does not exist: " + (tmp / "dangling").string()},
      {"", "Path does not exist: "},
      {(tmp / "file.txt/x").string(), "Path does not exist: " + (tmp / "file.txt/x").string()},
      {(tmp / "file.txt").string(), "Not a directory: " + (tmp / "file.txt").string()},
  };
  CommandHarness h;
  for (const auto& c : cases) EXPECT_EQ(h.text("set_active_project", args("path", c.path)), "err:" + c.error) << c.path;
  // A refused change must not even create the configuration file.
  EXPECT_FALSE(fs::exists(config_file()));
}

TEST(ActiveProject, AMovedAwayProjectStaysRecordedWhileTheAgentWorksInTheCurrentDirectory) {
  test::TempDir tmp;
  fs::path dir = make_dir(tmp / "gone");
  fs::path elsewhere = make_dir(tmp / "elsewhere");
  CommandHarness h;
  auto before = h.call("set_active_project", args("path", dir.string()));
  ASSERT_TRUE(before);
  // Works without a recursive removal because the folder is empty.
  fs::remove(dir);
  // Reading the state does not check that the directory still exists.
  EXPECT_EQ(h.text("get_active_project"), "ok:" + dump_compact(*before));
  InDirectory cwd(elsewhere);
  // The recorded project is gone from disk, so the current directory is used in its place.
  EXPECT_EQ(desktop::agent_cwd(), elsewhere);
  EXPECT_EQ(h.text("set_active_project", args("path", dir.string())), "err:Path does not exist: " + dir.string());
}

TEST(ActiveProject, WithoutAnActiveProjectTheAgentWorksInTheCurrentDirectory) {
  test::TempDir tmp;
  fs::path here = make_dir(tmp / "here");
  InDirectory cwd(here);
  EXPECT_EQ(desktop::agent_cwd(), here);
  // A configuration that cannot be parsed leads to the same fallback as one without a project.
  test::write_all(config_file(), "not json");
  EXPECT_EQ(desktop::agent_cwd(), here);
}

// A turn reads the configuration once: the directory follows the snapshot it is given, not the file.
TEST(ActiveProject, TheAgentDirectoryOfALoadedConfigurationIsThatConfigurationsProject) {
  test::TempDir tmp;
  fs::path on_disk = make_dir(tmp / "on_disk"), given = make_dir(tmp / "given"), here = make_dir(tmp / "here");
  InDirectory cwd(here);
  CommandHarness h;
  ASSERT_TRUE(h.call("set_active_project", args("path", on_disk.string())));
  // Taken between the two changes, so it holds on_disk while the file will soon name the other
  // project.
  auto snapshot = load_config();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(desktop::agent_cwd(*snapshot), on_disk);
  ASSERT_TRUE(h.call("set_active_project", args("path", given.string())));
  EXPECT_EQ(desktop::agent_cwd(*snapshot), on_disk);
  EXPECT_EQ(desktop::agent_cwd(), given);
  // A default configuration names no project, so the current directory is used although the file
  // still records one.
  EXPECT_EQ(desktop::agent_cwd(AppConfig{}), here);
}

TEST(ClearActiveProject, RemovesTheKeyAndKeepsTheRecentList) {
  test::TempDir tmp;
  fs::path a = make_dir(tmp / "a"), b = make_dir(tmp / "b");
  CommandHarness h;
  ASSERT_TRUE(h.call("set_active_project", args("path", a.string())));
  ASSERT_TRUE(h.call("set_active_project", args("path", b.string())));
  auto state = h.call("clear_active_project");
  ASSERT_TRUE(state) << state.error();
  // The answer shows null for no active project, while the file drops the key altogether, as
  // checked below.
  EXPECT_TRUE((*state)["active"].is_null());
  EXPECT_EQ(recent_paths(*state), (std::vector<std::string>{b.string(), a.string()}));
  json file = json::parse(test::read_all(config_file()));
  EXPECT_FALSE(file.contains("active_project"));
  EXPECT_EQ(file["recent_projects"].size(), 2u);
  EXPECT_EQ(h.text("get_active_project"), "ok:" + dump_compact(*state));
}

TEST(ForgetRecentProject, RemovesTheEntryAndClearsItWhenActive) {
  test::TempDir tmp;
  fs::path a = make_dir(tmp / "a"), b = make_dir(tmp / "b");
  CommandHarness h;
  ASSERT_TRUE(h.call("set_active_project", args("path", a.string())));
  ASSERT_TRUE(h.call("set_active_project", args("path", b.string())));

  // Forgetting a project that is not active leaves the active one alone.
  auto other = h.call("forget_recent_project", args("path", a.string()));
  ASSERT_TRUE(other);
  EXPECT_EQ((*other)["active"]["path"], b.string());
  EXPECT_EQ(recent_paths(*other), std::vector<std::string>{b.string()});

  // Forgetting the active project takes it out of both places in one call.
  auto active = h.call("forget_recent_project", args("path", b.string()));
  ASSERT_TRUE(active);
  EXPECT_EQ(dump_compact(*active), R"({"active":null,"recent":[]})");
  json file = json::parse(test::read_all(config_file()));
  EXPECT_FALSE(file.contains("active_project"));
  // The emptied list stays in the file as [], unlike the active project's key, which is removed.
  EXPECT_EQ(file["recent_projects"], json::array());
}

TEST(ActiveProject, AnUnreadableConfigurationReadsAsEmptyAndRefusesChanges) {
  test::TempDir tmp;
  fs::path dir = make_dir(tmp / "a");
  const std::string broken = "{ nope";
  test::write_all(config_file(), broken);
  // Loaded here only to get the error text, which the three changing commands must pass on word
  // for word.
  auto loader = load_config();
  ASSERT_FALSE(loader);
  CommandHarness h;
  EXPECT_EQ(h.text("get_active_project"), R"(ok:{"active":null,"recent":[]})");
  EXPECT_EQ(h.text("set_active_project", args("path", dir.string())), "err:" + loader.error());
  EXPECT_EQ(h.text("clear_active_project"), "err:" + loader.error());
  EXPECT_EQ(h.text("forget_recent_project", args("path", dir.string())), "err:" + loader.error());
  // Refused changes leave the file's text exactly as it was, so its contents can still be repaired
  // by hand.
  EXPECT_EQ(test::read_all(config_file()), broken);
}

TEST(ActiveProject, ReadsStoredRecordsStrictlyAndReplacesUnreadableOnesAtTheNextChange) {
  const std::string good = R"({"path":"/p/one","name":"one","last_opened":"2026-01-01T00:00:00+00:00","ecosystems":["go"]})";
  // A record may also be stored as an array, its values in the order path, name, last_opened,
  // ecosystems. It is answered as an object all the same.
  const std::string as_array = R"(["/p/two","two","2026-01-02T00:00:00+00:00",[]])";
  struct Case {
    std::string active, recent, answer;
  };
  const std::string one = R"({"path":"/p/one","name":"one","last_opened":"2026-01-01T00:00:00+00:00","ecosystems":["go"]})";
  const std::string two = R"({"path":"/p/two","name":"two","last_opened":"2026-01-02T00:00:00+00:00","ecosystems":[]})";
  // The two keys are read independently: a bad active record leaves a good list intact, and the
  // reverse. A number among the ecosystems, a number as path or an array of three values makes a
  // record unreadable, and null counts as nothing stored.
  const Case cases[] = {
      {good, "[" + good + "," + as_array + "]", R"({"active":)" + one + R"(,"recent":[)" + one + "," + two + "]}"},
      // One element lacking last_opened empties the whole list.
      {good, R"([)" + good + R"(,{"path":"/x","name":"x","ecosystems":[]}])", R"({"active":)" + one + R"(,"recent":[]})"},
      {R"({"path":"/x","name":"x","last_opened":"t","ecosystems":[1]})", "[" + good + "]",
       R"({"active":null,"recent":[)" + one + "]}"},
      {R"(["/x","x","t"])", R"({"not":"a list"})", R"({"active":null,"recent":[]})"},
      {"null", "null", R"({"active":null,"recent":[]})"},
      {R"({"path":5,"name":"x","last_opened":"t","ecosystems":[]})", "[]", R"({"active":null,"recent":[]})"},
  };
  for (const auto& c : cases) {
    // Spliced together as text, so that malformed records reach the reader exactly as written.
    test::write_all(config_file(), R"({"active_project":)" + c.active + R"(,"recent_projects":)" + c.recent + "}");
    EXPECT_EQ(CommandHarness().text("get_active_project"), "ok:" + c.answer) << c.active << " " << c.recent;
  }

  // The next change stores what was read: here only the new entry.
  test::TempDir tmp;
  fs::path dir = make_dir(tmp / "new");
  // The second record has only a path, so the list reads as empty, and the change below also drops
  // the well-formed /p/one from the file.
  test::write_all(config_file(), R"({"recent_projects":[)" + good + R"(,{"path":"/x"}]})");
  auto state = CommandHarness().call("set_active_project", args("path", dir.string()));
  ASSERT_TRUE(state);
  EXPECT_EQ(recent_paths(*state), std::vector<std::string>{dir.string()});
  json file = json::parse(test::read_all(config_file()));
  EXPECT_EQ(file["recent_projects"].size(), 1u);
}
