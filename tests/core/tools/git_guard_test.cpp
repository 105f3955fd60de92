// Which git calls are refused before they run, with aliases read through a scripted lookup.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tolm/tools/git_guard.hpp"
#include "tolm/tools/shell_tools.hpp"

using namespace tolm;

TEST(GitGuard, RefusesSwitchesAndSettingsThatRunPrograms) {
  const std::map<std::string, std::string> aliases = {
      {"alias.boom", "!rm -rf victim"}, {"alias.chain", "boom"},       {"alias.st", "status -s"},
      {"alias.lg", "log --oneline"},    {"alias.loop", "loop"},         {"alias.rb", "rebase -x"},
      {"alias.spaced", "  !touch x"},   {"alias.paged", "-p log"},      {"alias.quiet", "--no-pager log"},
  };
  std::vector<std::vector<std::string>> seen_options;
  GitConfigLookup lookup = [&](const std::vector<std::string>& repo_options, const std::string& key) {
    seen_options.push_back(repo_options);
    auto it = aliases.find(key);
    return it == aliases.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  const std::string program = "Permission denied: git would run a program: ";
  const std::string setting = "Permission denied: git setting not allowed: ";
  struct Case {
    const char* args;
    std::string refusal;  // empty when allowed
  };
  const Case cases[] = {
      // Settings for one call: only plain preferences.
      {"-c alias.x=\"!rm -rf victim\" x", setting + "alias.x"},
      {"-calias.x=!true x", setting + "alias.x"},
      {"--no-pager -c core.pager=evil log", setting + "core.pager"},
      {"-c core.fsmonitor status", setting + "core.fsmonitor"},
      {"--config-env=alias.x=EVIL x", setting + "alias.x"},
      {"--config-env alias.x=EVIL x", setting + "alias.x"},
      {"--exec-path=/tmp/evil status", program + "--exec-path"},
      {"-p log", program + "-p"},
      {"--pag log", program + "--paginate"},
      // Aliases that start a shell, however reached.
      {"boom", program + "boom (alias runs a shell command)"},
      {"chain", program + "boom (alias runs a shell command)"},
      {"spaced", program + "spaced (alias runs a shell command)"},
      {"-C sub boom", program + "boom (alias runs a shell command)"},
      {"rb HEAD~1", program + "rebase -x"},
      {"paged", program + "-p"},
      // Options that name a program or a pager, in every spelling git accepts.
      {"rebase --exec \"touch p\" HEAD~1", program + "rebase --exec"},
      {"rebase --ex=\"touch p\" HEAD~1", program + "rebase --exec"},
      {"rebase -ix\"touch p\" HEAD~1", program + "rebase -x"},
      {"rebase --strategy=evil HEAD~1", program + "rebase --strategy evil"},
      {"merge -s ../evil topic", program + "merge -s ../evil"},
      {"clone --upload-pack=\"touch p\" a b", program + "clone --upload-pack"},
      {"clone --upload-pac=\"touch p\" a b", program + "clone --upload-pack"},
      {"clone -qu \"touch p\" a b", program + "clone -u"},
      {"clone -c core.fsmonitor=evil a b", setting + "core.fsmonitor"},
      {"clone --conf=core.fsmonitor=evil a b", setting + "core.fsmonitor"},
      {"clone --template=/tmp/hooks a b", program + "clone --template"},
      {"init --templ=/tmp/hooks", program + "init --template"},
      {"fetch --upload-pack evil origin", program + "fetch --upload-pack"},
      {"ls-remote --upload-pac=evil .", program + "ls-remote --upload-pack"},
      {"push --receive-pack=evil origin", program + "push --receive-pack"},
      {"pull --exec=evil origin", program + "pull --exec"},
      {"archive --remote=x --exec=evil HEAD", program + "archive --exec"},
      {"grep -O\"rm -rf victim\" hello", program + "grep -O"},
      {"grep -nO hello", program + "grep -O"},
      {"grep --open-files=less hello", program + "grep --open-files-in-pager"},
      {"difftool -x evil", program + "difftool -x"},
      {"difftool --extcmd=evil", program + "difftool --extcmd"},
      {"difftool -yt vimdiff", program + "difftool -t"},
      {"mergetool --tool=evil", program + "mergetool --tool"},
      {"send-email --smtp-server=/tmp/evil x", program + "send-email --smtp-server"},
      {"submodule foreach \"touch p\"", program + "submodule foreach"},
      {"submodule --quiet foreach \"touch p\"", program + "submodule foreach"},
      {"bisect run touch p", program + "bisect run"},
      {"filter-branch --tree-filter x", program + "filter-branch"},
      {"merge-index evil -a", program + "merge-index"},
      // Configuration writes: allowed keys only, sections never renamed or removed.
      {"config alias.y \"!touch p\"", setting + "alias.y"},
      {"config --global core.Editor vim", setting + "core.editor"},
      {"config foo.fsmonitor evil", setting + "foo.fsmonitor"},
      {"config --rename-section foo core", setting + "config --rename-section"},
      {"config --global --rename-s foo core", setting + "config --rename-section"},
      {"config --remove-section user", setting + "config --remove-section"},
      {"config --add credential.helper evil", setting + "credential.helper"},
      {"config --unset core.hooksPath", setting + "core.hookspath"},
      {"config --repl core.pager evil", setting + "core.pager"},
      {"config --file=x include.path /tmp/evil", setting + "include.path"},
      {"config set core.pager evil", setting + "core.pager"},
      {"config rename-section foo core", setting + "config rename-section"},
      {"config -e", program + "config -e"},
      // Ordinary work.
      {"status", ""},
      {"st", ""},
      {"lg -5", ""},
      {"loop", ""},
      {"quiet -3", ""},
      {"-C sub --no-pager log -p", ""},
      {"-c user.name=X -c core.autocrlf=false commit -m x", ""},
      {"grep -c needle", ""},
      {"grep -e -O needle", ""},
      {"log -c", ""},
      {"diff --stat", ""},
      {"branch -c old new", ""},
      {"branch -d old", ""},
      {"add -u", ""},
      {"fetch -u origin", ""},
      {"rebase -i HEAD~2", ""},
      {"merge -s ours topic", ""},
      {"pull --rebase origin", ""},
      {"clone -o up a b", ""},
      {"config user.name", ""},
      {"config user.name X", ""},
      {"config --global user.email a@example.invalid", ""},
      {"config --get remote.origin.url", ""},
      {"config --get-regexp alias", ""},
      {"config -l", ""},
      {"config get --all user.name", ""},
      {"commit -m \"-c and --exec in a message\"", ""},
      {"log -- --exec", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto words = split_shell_words(c.args);
    ASSERT_TRUE(words) << c.args;
    auto refusal = git_refusal(*words, lookup);
    EXPECT_EQ(refusal.value_or(""), c.refusal) << c.args;
  }
  // Aliases are looked up in the repository the call names.
  seen_options.clear();
  (void)git_refusal({"-C", "sub", "--git-dir=g", "--bare", "--no-pager", "boom"}, lookup);
  ASSERT_FALSE(seen_options.empty());
  EXPECT_EQ(seen_options.front(), (std::vector<std::string>{"-C", "sub", "--git-dir=g", "--bare"}));
}
