/*
 * Checks the decision whether a tool call may run, given the tool's name, its arguments and the
 * user's permission rules. The main test walks a table through permission_refusal and compares the
 * complete refusal text, so a changed wording or a changed order of checks shows up as a failure.
 * The other tests cover glob_matches, the byte-based matcher with its own rules, and
 * run_command_unrestricted, which asks whether the rules allow every command. Each call gets its
 * inputs as arguments, so the rows do not depend on each other.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tolm/tools/permission_policy.hpp"
#include "tool_result_print.hpp"

using namespace tolm;

namespace {

// One call and the answer expected for it. The members are filled in by position, so a new one has
// to go last or every row must change.
struct PolicyCase {
  // Shown as a trace when the row fails; it plays no part in the decision.
  const char* what;
  // This need not be a known tool: the rows with "no_such_tool" and an "mcp__" name are refused by
  // a rule that names no tool. The name does choose the guard: writing ".env" is refused, reading
  // it is not.
  const char* name;
  // File tools are judged by "path", run_command by "command" and git by "args". Git's words are
  // read one by one, not just searched: "clean -xfd" is refused because the bundle holds an "f",
  // while "clean -n -ef" passes because -e takes the "f" as its value. In the same way "restore
  // --staged ." passes, but "restore -SW ." is refused, since W brings in the working tree.
  json args;
  // Holds the lists "always_allow", "always_deny" and "confirm". All keys of a rule must hold, and
  // a missing key sets no condition, so {} matches every call, whereas an empty "commands" or
  // "paths" list matches none. A "tool" that is not a string counts as missing, which makes the
  // rule wider: {"tool": 7} refuses everything.
  json permissions;
  // The text names the pattern or rule that decided, not the caller's words: "conf/.env.local" is
  // answered with ".env.*", and "push origin +main" with "git push --force". A rule without a
  // string "reason" gets "policy" when it denies and "requires confirmation" when it asks.
  const char* refusal;  // nullptr: the call may run
};

// Wraps one rule as the only entry of "always_deny". The array is spelled out with json::array
// because a braced list of pairs that start with a string would turn into an object, and a rule
// list that is not an array is ignored.
json deny(json rule) { return json{{"always_deny", json::array({std::move(rule)})}}; }

}  // namespace

// The rows also fix the order of the checks. An allow rule that matches is enough to pass the
// guards, as for writing ".env". A deny rule wins over a confirm rule, and the first matching deny
// rule gives the reason. Rules are asked before guards: "rm -rf x" under a deny rule with reason
// "r" answers "denied by rule: r", not "destructive command".
TEST(PermissionPolicy, RulesAndGuardsAnswerTheirTexts) {
  // A default-constructed json is null, not an empty object, so these rows also show that
  // permissions may be null and that the guards still apply then.
  const json none;
  const std::vector<PolicyCase> cases = {
      // Guards with no rules at all, or "permissions" that is not an object.
      {"no permissions, protected .env", "write_file", {{"path", ".env"}}, none, "Permission denied: protected path: .env"},
      {"permissions as array", "write_file", {{"path", "a/.env"}}, json::array({deny({})}),
       "Permission denied: protected path: .env"},
      {".env.* through the name", "write_file", {{"path", "conf/.env.local"}}, none,
       "Permission denied: protected path: .env.*"},
      {"*.pem on the whole path", "patch_file", {{"path", "/etc/ssl/server.pem"}}, none,
       "Permission denied: protected path: *.pem"},
      {"upper-case .PEM passes", "write_file", {{"path", "server.PEM"}}, none, nullptr},
      {"*.key", "write_file", {{"path", "k/site.key"}}, none, "Permission denied: protected path: *.key"},
      {"id_rsa* under .ssh", "edit_file", {{"path", "/home/u/.ssh/id_rsa"}}, none,
       "Permission denied: protected path: id_rsa*"},
      {"id_rsa.pub too", "write_file", {{"path", "id_rsa.pub"}}, none, "Permission denied: protected path: id_rsa*"},
      {"credentials*", "write_file", {{"path", "credentials.json"}}, none,
       "Permission denied: protected path: credentials*"},
      {"secrets*", "write_file", {{"path", "x/secrets.yaml"}}, none, "Permission denied: protected path: secrets*"},
      {"path that only contains .env", "write_file", {{"path", "src/env.rs"}}, none, nullptr},
      {"reading a protected path is not guarded", "read_file", {{"path", ".env"}}, none, nullptr},
      {"rm -RF any case", "run_command", {{"command", "sudo RM -RF /tmp/x"}}, none,
       "Permission denied: destructive command: rm -rf"},
      {"rm -r alone", "run_command", {{"command", "rm -r build"}}, none, "Permission denied: destructive command: rm -r"},
      {"format inside a word", "run_command", {{"command", "clang-format -i a.c"}}, none,
       "Permission denied: destructive command: format"},
      {"chmod -R 777", "run_command", {{"command", "chmod -R 777 ."}}, none,
       "Permission denied: destructive command: chmod -r 777"},
      {"redirect to a device", "run_command", {{"command", "echo x > /dev/sda"}}, none,
       "Permission denied: destructive command: > /dev/"},
      {"git reset through the shell", "run_command", {{"command", "git reset --hard HEAD"}}, none,
       "Permission denied: destructive command: git reset --hard"},
      {"ls -la passes", "run_command", {{"command", "ls -la"}}, none, nullptr},
      {"missing command passes to the executor", "run_command", json::object(), none, nullptr},
      {"git push --force", "git", {{"args", "push --force origin main"}}, none,
       "Permission denied: destructive command: git push --force"},
      {"git checkout .", "git", {{"args", "checkout ."}}, none, "Permission denied: destructive command: git checkout ."},
      {"git CLEAN -FD", "git", {{"args", "CLEAN -FD"}}, none, "Permission denied: destructive command: git clean -f"},
      {"git push -u passes", "git", {{"args", "push -u origin main"}}, none, nullptr},
      {"the git guard looks at args only", "git", {{"command", "reset --hard"}, {"args", "status"}}, none, nullptr},
      // The git guard also reads the words as git does: abbreviations, bundles and quotes.
      {"reset --har abbreviates --hard", "git", {{"args", "reset --har"}}, none,
       "Permission denied: destructive command: git reset --hard"},
      {"reset -q --hard", "git", {{"args", "reset -q --hard HEAD"}}, none,
       "Permission denied: destructive command: git reset --hard"},
      {"quoted --hard", "git", {{"args", "reset '--hard'"}}, none, "Permission denied: destructive command: git reset --hard"},
      {"reset after global options", "git", {{"args", "-C . -c user.name=x reset --hard"}}, none,
       "Permission denied: destructive command: git reset --hard"},
      {"clean -df", "git", {{"args", "clean -df"}}, none, "Permission denied: destructive command: git clean -f"},
      {"clean -xfd", "git", {{"args", "clean -xfd"}}, none, "Permission denied: destructive command: git clean -f"},
      {"clean --force", "git", {{"args", "clean --force"}}, none, "Permission denied: destructive command: git clean -f"},
      {"clean --forc", "git", {{"args", "clean -d --forc"}}, none, "Permission denied: destructive command: git clean -f"},
      {"push -uf", "git", {{"args", "push -uf origin main"}}, none, "Permission denied: destructive command: git push -f"},
      {"push --forc", "git", {{"args", "push --forc origin"}}, none,
       "Permission denied: destructive command: git push --force"},
      {"checkout -- .", "git", {{"args", "checkout HEAD -- ."}}, none,
       "Permission denied: destructive command: git checkout ."},
      // The same classes by other routes: a forced push as "+refspec" or "--mirror", tracked changes
      // discarded by a forced checkout or a checkout or restore of the whole tree.
      {"push +refspec", "git", {{"args", "push origin +main"}}, none,
       "Permission denied: destructive command: git push --force"},
      {"push +src:dst", "git", {{"args", "push origin +HEAD:refs/heads/main"}}, none,
       "Permission denied: destructive command: git push --force"},
      {"push --repo +refspec", "git", {{"args", "push --repo=origin +main"}}, none,
       "Permission denied: destructive command: git push --force"},
      {"push --mirror", "git", {{"args", "push --mirror origin"}}, none,
       "Permission denied: destructive command: git push --force"},
      {"push --mir", "git", {{"args", "push --mir origin"}}, none,
       "Permission denied: destructive command: git push --force"},
      {"push of a plain refspec passes", "git", {{"args", "push origin main:topic"}}, none, nullptr},
      {"checkout -f", "git", {{"args", "checkout -f main"}}, none, "Permission denied: destructive command: git checkout ."},
      {"checkout -qf", "git", {{"args", "checkout -qf"}}, none, "Permission denied: destructive command: git checkout ."},
      {"checkout --forc", "git", {{"args", "checkout --forc main"}}, none,
       "Permission denied: destructive command: git checkout ."},
      {"checkout -- . bare", "git", {{"args", "checkout -- ."}}, none,
       "Permission denied: destructive command: git checkout ."},
      {"checkout -- ./", "git", {{"args", "checkout -- ./"}}, none,
       "Permission denied: destructive command: git checkout ."},
      {"checkout :/", "git", {{"args", "checkout -- :/"}}, none, "Permission denied: destructive command: git checkout ."},
      {"checkout '*'", "git", {{"args", "checkout -- '*'"}}, none, "Permission denied: destructive command: git checkout ."},
      {"switch -f", "git", {{"args", "switch -f main"}}, none, "Permission denied: destructive command: git checkout ."},
      {"switch --discard-changes", "git", {{"args", "switch --discard main"}}, none,
       "Permission denied: destructive command: git checkout ."},
      {"restore .", "git", {{"args", "restore ."}}, none, "Permission denied: destructive command: git checkout ."},
      {"restore --source", "git", {{"args", "restore --source=HEAD~3 -- :/"}}, none,
       "Permission denied: destructive command: git checkout ."},
      {"restore -SW .", "git", {{"args", "restore -SW ."}}, none, "Permission denied: destructive command: git checkout ."},
      {"restore --staged . only unstages", "git", {{"args", "restore --staged ."}}, none, nullptr},
      {"restore of one file passes", "git", {{"args", "restore src/a.c"}}, none, nullptr},
      {"checkout of a branch passes", "git", {{"args", "checkout -b topic"}}, none, nullptr},
      {"clean -n dry run passes", "git", {{"args", "clean -nd"}}, none, nullptr},
      {"clean -e takes a value", "git", {{"args", "clean -n -ef"}}, none, nullptr},
      {"reset --soft passes", "git", {{"args", "reset --soft HEAD~1"}}, none, nullptr},
      {"log -f of another command passes", "git", {{"args", "log -p -- -f"}}, none, nullptr},

      // Rules.
      {"always_allow skips the guards", "write_file", {{"path", ".env"}},
       {{"always_allow", json::array({{{"tool", "write_file"}}})}}, nullptr},
      {"always_allow for another tool does not", "write_file", {{"path", ".env"}},
       {{"always_allow", json::array({{{"tool", "edit_file"}}})}}, "Permission denied: protected path: .env"},
      {"empty deny rule refuses everything", "read_file", {{"path", "a"}}, deny(json::object()),
       "Permission denied: denied by rule: policy"},
      {"... mcp names too", "mcp__srv__tool", json::object(), deny(json::object()),
       "Permission denied: denied by rule: policy"},
      {"... and unknown names", "no_such_tool", json::object(), deny(json::object()),
       "Permission denied: denied by rule: policy"},
      {"deny beats confirm", "run_command", {{"command", "ls"}},
       {{"confirm", json::array({{{"reason", "ask"}}})}, {"always_deny", json::array({{{"reason", "no"}}})}},
       "Permission denied: denied by rule: no"},
      {"first deny reason wins", "run_command", {{"command", "ls"}},
       {{"always_deny", json::array({{{"reason", "first"}}, {{"reason", "second"}}})}},
       "Permission denied: denied by rule: first"},
      {"confirm with reason", "run_command", {{"command", "ls"}},
       {{"confirm", json::array({{{"tool", "run_command"}, {"reason", "shell needs a look"}}})}},
       "Permission denied: needs confirmation: shell needs a look"},
      {"confirm default reason, reason not a string", "git", {{"args", "status"}},
       {{"confirm", json::array({{{"tool", "git"}, {"reason", 5}}})}},
       "Permission denied: needs confirmation: requires confirmation"},
      {"rule before the guard", "run_command", {{"command", "rm -rf x"}}, deny({{"tool", "run_*"}, {"reason", "r"}}),
       "Permission denied: denied by rule: r"},
      {"empty commands never match", "run_command", {{"command", "ls"}}, deny({{"commands", json::array()}}), nullptr},
      {"empty paths never match", "read_file", {{"path", "a"}}, deny({{"paths", json::array()}}), nullptr},
      {"commands lowercased both sides", "run_command", {{"command", "npm publish"}},
       deny({{"commands", json::array({"NPM PUBLISH"})}}), "Permission denied: denied by rule: policy"},
      {"commands fall back to args", "git", {{"args", "push origin"}}, deny({{"commands", json::array({"PUSH"})}}),
       "Permission denied: denied by rule: policy"},
      {"empty command text in commands matches all", "read_file", json::object(),
       deny({{"commands", json::array({""})}}), "Permission denied: denied by rule: policy"},
      {"non-string commands skipped", "run_command", {{"command", "ls"}}, deny({{"commands", json::array({1, true})}}),
       nullptr},
      {"paths [*] matches without a path", "run_command", {{"command", "ls"}}, deny({{"paths", json::array({"*"})}}),
       "Permission denied: denied by rule: policy"},
      {"paths by final component", "read_file", {{"path", "deep/dir/notes.txt"}},
       deny({{"paths", json::array({"*.md", "notes.*"})}}), "Permission denied: denied by rule: policy"},
      {"paths not matching", "read_file", {{"path", "deep/dir/notes.txt"}}, deny({{"paths", json::array({"*.md"})}}),
       nullptr},
      {"tool that is a number is ignored", "read_file", json::object(), deny({{"tool", 7}}),
       "Permission denied: denied by rule: policy"},
      {"tool glob", "read_observations", json::object(), deny({{"tool", "read_*"}}),
       "Permission denied: denied by rule: policy"},
      {"tool glob miss", "write_file", {{"path", "a"}}, deny({{"tool", "read_*"}}), nullptr},
      {"all keys must hold", "run_command", {{"command", "ls"}},
       deny({{"tool", "run_command"}, {"commands", json::array({"rm"})}}), nullptr},
      {"non-object rules contribute nothing", "read_file", json::object(),
       {{"always_deny", json::array({"everything", 1, nullptr})}}, nullptr},
      {"rule list not an array", "read_file", json::object(), {{"always_deny", {{"tool", "*"}}}}, nullptr},
  };
  for (const auto& c : cases) {
    // The label lasts until the end of the loop body, so a failure shows the name of its own row
    // only.
    SCOPED_TRACE(c.what);
    auto refusal = permission_refusal(c.name, c.args, c.permissions);
    // A null refusal has to be sorted out first: it means that no result at all is expected, and
    // it must not reach the text comparison below.
    if (c.refusal == nullptr) {
      // The text is read only when the expectation fails, which is just when there is a refusal to
      // read.
      EXPECT_FALSE(refusal.has_value()) << refusal->text;
    } else {
      // This must be an ASSERT, since the next two lines read through the optional and it may be
      // empty. It ends the whole test, not just the row.
      ASSERT_TRUE(refusal.has_value());
      // A refusal is handed back as a failed tool result, so both the flag and the text are part
      // of the answer.
      EXPECT_FALSE(refusal->ok);
      EXPECT_EQ(refusal->text, c.refusal);
    }
  }
}

TEST(PermissionPolicy, GlobMatchesWholeTextsBytewise) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // For "*a*b*c" on "xaybzc" the stars take "x", "y" and "z"; with a "d" added at the end nothing
  // is left to take it, so the match fails. "*x" against "x*" shows that a star in the text is a
  // plain character. ".env" does not match "a/.env" here, so trying the last component is up to
  // the caller.
  const std::vector<Case> cases = {
      {"a?c", "abc", true},      {"a?c", "ac", false},          {"*", "", true},
      {"", "x", false},          {"", "", true},                {"a*", "a/b/c", true},
      {"*.pem", "x/y.pem", true}, {".env", "a/.env", false},    {"*a*b*c", "xaybzc", true},
      {"*a*b*c", "xaybzcd", false}, {"a*b", "ab", true},        {"?", "\xC3\xA9", false},
      {"??", "\xC3\xA9", true},  {"read_*", "read_file", true}, {"*x", "x*", false},
      {"**a", "aaa", true},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_matches(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
}

TEST(PermissionPolicy, GlobStaysFastOnPathologicalPatterns) {
  // Many stars against a long near-miss would take exponential time with naive recursion.
  std::string pattern;
  // Thirty "*a" and a "b" give 61 characters. Each star could stop at thousands of places in the
  // text, and trying the combinations one after another would not finish in any useful time.
  for (int i = 0; i < 30; ++i) pattern += "*a";
  pattern += "b";
  std::string text(5000, 'a');
  // The text has no "b", so the answer is false only after the stars have run out of choices.
  // Nothing here measures time; a slow matcher shows itself by the test not coming to an end.
  EXPECT_FALSE(glob_matches(pattern, text));
  // With the "b" there is a match: 30 of the 5000 letters meet the "a"s of the pattern and the
  // stars share the other 4970.
  EXPECT_TRUE(glob_matches(pattern, text + "b"));
}

// git runs unconfined only where run_command may run anything.
TEST(PermissionPolicy, RunCommandIsUnrestrictedOnlyByAnAllowRuleForEveryCommand) {
  // Expects true only when an allow rule covers run_command with no limit left on it. Such a rule
  // may name the tool, match it by pattern or leave it out.
  struct Case {
    const char* what;
    json permissions;
    bool unrestricted;
  };
  // Builds permissions that hold a single allow rule, the counterpart of deny above.
  auto allow = [](json rule) { return json{{"always_allow", json::array({rule})}}; };
  // The list {"ls", ""} counts as unrestricted because the empty text is contained in every
  // command, while {"ls"} alone leaves other commands out. A "paths" key also narrows the rule, so
  // it gives false. A lone deny rule allows nothing, and null permissions are accepted as having
  // no rules.
  const Case cases[] = {
      {"no rules", json(), false},
      {"the default rules", {{"always_allow", json::array()}, {"always_deny", json::array()}, {"confirm", json::array()}}, false},
      {"allow run_command", allow({{"tool", "run_command"}}), true},
      {"allow everything", allow(json::object()), true},
      {"allow by pattern", allow({{"tool", "run_*"}}), true},
      {"allow an empty command text", allow({{"tool", "run_command"}, {"commands", json::array({"ls", ""})}}), true},
      {"allow some commands", allow({{"tool", "run_command"}, {"commands", json::array({"ls"})}}), false},
      {"allow another tool", allow({{"tool", "git"}}), false},
      {"allow some paths", allow({{"tool", "run_command"}, {"paths", json::array({"src/*"})}}), false},
      {"deny run_command", {{"always_deny", json::array({{{"tool", "run_command"}}})}}, false},
  };
  // Uses EXPECT, so one run reports every row that differs.
  for (const auto& c : cases) EXPECT_EQ(run_command_unrestricted(c.permissions), c.unrestricted) << c.what;
}
