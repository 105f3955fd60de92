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
      {"alias.spaced", "  !touch x"},
  };
  std::vector<std::vector<std::string>> seen_options;
  GitConfigLookup lookup = [&](const std::vector<std::string>& repo_options, const std::string& key) {
    seen_options.push_back(repo_options);
    auto it = aliases.find(key);
    return it == aliases.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  struct Case {
    const char* args;
    const char* refused;  // the part after "git ", or nullptr when allowed
  };
  const Case cases[] = {
      {"-c alias.x=\"!rm -rf victim\" x", "-c"},
      {"-calias.x=!true x", "-c"},
      {"--no-pager -c core.pager=evil log", "-c"},
      {"--config-env=alias.x=EVIL x", "--config-env"},
      {"--config-env alias.x=EVIL x", "--config-env"},
      {"--exec-path=/tmp/evil status", "--exec-path"},
      {"boom", "boom (alias runs a shell command)"},
      {"chain", "boom (alias runs a shell command)"},
      {"spaced", "spaced (alias runs a shell command)"},
      {"-C sub boom", "boom (alias runs a shell command)"},
      {"rb HEAD~1", "rebase -x"},
      {"rebase --exec \"touch p\" HEAD~1", "--exec"},
      {"rebase -x\"touch p\" HEAD~1", "rebase -x"},
      {"clone --upload-pack=\"touch p\" a b", "--upload-pack"},
      {"clone -u \"touch p\" a b", "clone -u"},
      {"clone -c core.fsmonitor=evil a b", "clone -c"},
      {"clone --template=/tmp/hooks a b", "--template"},
      {"fetch --upload-pack evil origin", "--upload-pack"},
      {"push --receive-pack=evil origin", "--receive-pack"},
      {"archive --remote=x --exec=evil HEAD", "--exec"},
      {"submodule foreach \"touch p\"", "submodule foreach"},
      {"bisect run touch p", "bisect run"},
      {"difftool -x evil", "difftool -x"},
      {"difftool --extcmd=evil", "--extcmd"},
      {"filter-branch --tree-filter x", "filter-branch"},
      {"config alias.y \"!touch p\"", "config alias.y"},
      {"config --global core.Editor vim", "config core.editor"},
      {"config core.sshCommand evil", "config core.sshcommand"},
      {"config core.fsmonitor evil", "config core.fsmonitor"},
      {"config diff.x.textconv evil", "config diff.x.textconv"},
      {"config filter.lfs.smudge evil", "config filter.lfs.smudge"},
      {"config include.path /tmp/evil", "config include.path"},
      {"config --add credential.helper evil", "config credential.helper"},
      {"config core.hooksPath /tmp/h", "config core.hookspath"},
      {"status", nullptr},
      {"st", nullptr},
      {"lg -5", nullptr},
      {"loop", nullptr},
      {"-C sub --no-pager log -p", nullptr},
      {"grep -c needle", nullptr},
      {"log -c", nullptr},
      {"branch -c old new", nullptr},
      {"add -u", nullptr},
      {"rebase -i HEAD~2", nullptr},
      {"config user.name", nullptr},
      {"config --get remote.origin.url", nullptr},
      {"commit -m \"-c and --exec in a message\"", nullptr},
      {"log -- --exec", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto words = split_shell_words(c.args);
    ASSERT_TRUE(words) << c.args;
    auto refusal = git_refusal(*words, lookup);
    if (c.refused == nullptr) {
      EXPECT_FALSE(refusal) << c.args << " -> " << *refusal;
    } else {
      ASSERT_TRUE(refusal) << c.args;
      EXPECT_EQ(*refusal, std::string("Permission denied: destructive command: git ") + c.refused) << c.args;
    }
  }
  // Aliases are looked up in the repository the call names.
  seen_options.clear();
  (void)git_refusal({"-C", "sub", "--git-dir=g", "--bare", "--no-pager", "boom"}, lookup);
  ASSERT_FALSE(seen_options.empty());
  EXPECT_EQ(seen_options.front(), (std::vector<std::string>{"-C", "sub", "--git-dir=g", "--bare"}));
}
