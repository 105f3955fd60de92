// Which git calls are refused before they run, read as git reads them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tolm/tools/git_guard.hpp"
#include "tolm/tools/shell_tools.hpp"
#include "test_support.hpp"

using namespace tolm;
namespace fs = std::filesystem;

// Each row is a git command line and the exact refusal expected for it. The lines are only split
// and judged, never run, so the dangerous ones do no harm and the paths in them need not exist. A
// new rule in the guard needs a refused row here and an allowed row that looks like it.
TEST(GitGuard, RefusesWhatRunsAProgramWritesOutsideOrSetsMoreThanPreferences) {
  test::TempDir home;
  const fs::path project = home / "project";
  // Gives "-C sub" a real folder, from which the relative output paths after it are counted:
  // "../../x" then lies beside the project, and "../.git/x" inside its .git.
  fs::create_directories(project / "sub");
  // The link sits in the project but leads out of it, so "--output=profile-link" has to be judged
  // by its target. That target is never created here, so the guard must cope with a link that
  // dangles.
  fs::create_symlink(home / ".profile", project / "profile-link");
  const std::string outside = (home / ".profile").string();
  // The option after this prefix is given by its full name even when it was abbreviated: "--pag"
  // is reported as "--paginate" and "rebase --ex=" as "rebase --exec".
  const std::string program = "Permission denied: git would run a program: ";
  // Setting names are reported in lower case, as "core.hooksPath" shows. For config, what is
  // reported is either the key or the option that picks another file or changes a whole section.
  const std::string setting = "Permission denied: git setting not allowed: ";
  // Only the command word is named, whatever follows it. It is found after the global options and
  // their values, so "-C sub st" is refused for "st" and not for "sub".
  const std::string command = "Permission denied: git command not allowed: ";
  // The path is repeated as it was typed, not resolved, so "../../x" stays "../../x" in the
  // message.
  const std::string out = "Permission denied: git would write outside the project: ";
  // The comparison ignores case: "sub/../.GIT/hooks/pre-commit" counts as inside .git.
  const std::string in_git = "Permission denied: git would write inside .git: ";
  struct Case {
    std::string args;
    std::string refusal;  // empty when allowed
  };
  // The same letter can mean different things, so options are read per command: -u names a program
  // for clone but not for add or fetch, and -c is a setting before the command or for clone, but
  // harmless for grep, log and branch. Short options may be bundled, so "-qu" hides a -u and "-nO"
  // a -O. A word that is the value of another option is not an option, as in "grep -e -O needle",
  // nor is one after "--". For config, "--get --no-get" cancels the read and leaves a write, while
  // "--no-get --get" reads. Reading is allowed even from global or outside files.
  const Case cases[] = {
      // Settings for one call: only plain preferences.
      {"-c alias.x=\"!rm -rf victim\" status", setting + "alias.x"},
      {"-calias.x=!true status", setting + "alias.x"},
      {"--no-pager -c core.pager=evil log", setting + "core.pager"},
      {"-c core.fsmonitor status", setting + "core.fsmonitor"},
      {"--config-env=alias.x=EVIL status", setting + "alias.x"},
      {"--config-env alias.x=EVIL status", setting + "alias.x"},
      {"--exec-path=/tmp/evil status", program + "--exec-path"},
      {"-p log", program + "-p"},
      {"--pag log", program + "--paginate"},
      {"--help log", program + "--help"},
      {"log --help", program + "log --help"},
      // Only built-in commands: never an alias, a "git-NAME" program, a helper or a script.
      {"st", command + "st"},
      {"gerp -O\"touch p\" x", command + "gerp"},
      {"submodule--helper foreach \"touch p\"", command + "submodule--helper"},
      {"submodule foreach \"touch p\"", command + "submodule"},
      {"bisect run touch p", command + "bisect"},
      {"filter-branch --tree-filter x", command + "filter-branch"},
      {"merge-index evil -a", command + "merge-index"},
      {"difftool -x evil", command + "difftool"},
      {"mergetool --tool=evil", command + "mergetool"},
      {"send-email --smtp-server=/tmp/evil x", command + "send-email"},
      {"hook run pre-commit", command + "hook"},
      {"help log", command + "help"},
      {"-C sub st", command + "st"},
      // Options that name a program, in every spelling git accepts.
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
      // Files written by an option or operand: in the project, never in .git, links followed.
      {"log -1 --format=x --output=.git/config", in_git + "log --output .git/config"},
      {"log -1 --output=" + outside, out + "log --output " + outside},
      {"log -1 --out " + outside, out + "log --output " + outside},
      {"log --output=profile-link", out + "log --output profile-link"},
      {"log --output=sub/../.GIT/hooks/pre-commit", in_git + "log --output sub/../.GIT/hooks/pre-commit"},
      {"-C sub log --output=../../x", out + "log --output ../../x"},
      {"-C sub log --output=../.git/x", in_git + "log --output ../.git/x"},
      {"show --output=../x HEAD", out + "show --output ../x"},
      {"diff --output=.git/x", in_git + "diff --output .git/x"},
      {"format-patch -o " + outside + " HEAD~1", out + "format-patch -o " + outside},
      {"format-patch --output-dir=.git HEAD~1", in_git + "format-patch --output-directory .git"},
      {"archive -o../x.tar HEAD", out + "archive -o ../x.tar"},
      {"archive --output=.git/x.tar HEAD", in_git + "archive --output .git/x.tar"},
      {"bundle create ../b.bundle HEAD", out + "bundle create ../b.bundle"},
      {"clone . ../copy", out + "clone ../copy"},
      {"clone --separate-git-dir=" + outside + " . copy", out + "clone --separate-git-dir " + outside},
      {"init " + outside, out + "init " + outside},
      {"init .git/nested", in_git + "init .git/nested"},
      {"worktree add ../elsewhere", out + "worktree add ../elsewhere"},
      {"worktree add -b x .git/wt", in_git + "worktree add .git/wt"},
      {"checkout-index -a --prefix=../x/", out + "checkout-index --prefix ../x/"},
      {"read-tree --index-output=../i HEAD", out + "read-tree --index-output ../i"},
      {"commit-graph write --object-dir=" + outside, out + "commit-graph --object-dir " + outside},
      {"apply --unsafe-paths --no-index p.diff", out + "apply --unsafe-paths"},
      {"apply --unsafe --no-index p.diff", out + "apply --unsafe-paths"},
      {"apply --build-fake-ancestor=../x p.diff", out + "apply --build-fake-ancestor ../x"},
      {"-C .. status", out + "-C .."},
      {"--work-tree=" + home.path().string() + " checkout HEAD -- .profile",
       out + "--work-tree " + home.path().string()},
      {"--git-dir=../elsewhere status", out + "--git-dir ../elsewhere"},
      // Configuration: the last mention of an action wins; writes go to the repository's own file only,
      // and only for allowed keys; sections are never renamed or removed.
      {"config --get --no-get core.fsmonitor \"touch p\"", setting + "core.fsmonitor"},
      {"config --get --no-g core.fsmonitor \"touch p\"", setting + "core.fsmonitor"},
      {"config -l --no-list core.pager evil", setting + "core.pager"},
      {"config --no-get --get core.fsmonitor", ""},
      {"config -f " + outside + " user.x \"touch p\"", setting + "config --file"},
      {"config --file=.git/config user.x y", setting + "config --file"},
      {"config --fi x user.name y", setting + "config --file"},
      {"config --blob=HEAD:x user.name y", setting + "config --blob"},
      {"config --global user.email a@example.invalid", setting + "config --global"},
      {"config --system user.email a@example.invalid", setting + "config --system"},
      {"config --file x --no-file user.name y", ""},
      {"config alias.y \"!touch p\"", setting + "alias.y"},
      {"config foo.fsmonitor evil", setting + "foo.fsmonitor"},
      {"config --rename-section foo core", setting + "config --rename-section"},
      {"config --rename-s foo core", setting + "config --rename-section"},
      {"config --remove-section user", setting + "config --remove-section"},
      {"config --add credential.helper evil", setting + "credential.helper"},
      {"config --unset core.hooksPath", setting + "core.hookspath"},
      {"config --repl core.pager evil", setting + "core.pager"},
      {"config set core.pager evil", setting + "core.pager"},
      {"config rename-section foo core", setting + "config rename-section"},
      {"config -e", program + "config -e"},
      // Ordinary work.
      {"status", ""},
      {"-C sub --no-pager log -p", ""},
      {"-c user.name=X -c core.autocrlf=false commit -m x", ""},
      {"grep -c needle", ""},
      {"grep -e -O needle", ""},
      {"log -c", ""},
      {"log --output=notes/log.txt", ""},
      {"format-patch -o patches HEAD~1", ""},
      {"archive -o out.tar HEAD", ""},
      {"bundle create sub/b.bundle HEAD", ""},
      {"clone . copy", ""},
      {"init", ""},
      {"worktree add wt", ""},
      {"--git-dir=.git status", ""},
      {"diff --stat", ""},
      {"apply -p1 --directory=sub p.diff", ""},
      {"branch -c old new", ""},
      {"add -u", ""},
      {"fetch -u origin", ""},
      {"merge -s ours topic", ""},
      {"pull --rebase origin", ""},
      {"clone -o up a b", ""},
      {"config user.name", ""},
      {"config user.name X", ""},
      {"config --local user.name X", ""},
      {"config --get remote.origin.url", ""},
      {"config --global --get user.name", ""},
      {"config -f " + outside + " --list", ""},
      {"config --get-regexp alias", ""},
      {"config -l", ""},
      {"commit -m \"-c and --exec in a message\"", ""},
      {"log -- --exec", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    // Splitting honours quotes, so "touch p" in quotes reaches the guard as one word, and so does
    // a whole commit message that merely mentions --exec.
    auto words = split_shell_words(c.args);
    // Stops the test instead of going on, because the words are dereferenced on the next line.
    ASSERT_TRUE(words) << c.args;
    // The project is both the folder the call starts in and the border that its writes must not
    // cross.
    auto refusal = git_refusal(*words, project);
    // No refusal becomes the empty string, which is how the table marks an allowed call; one
    // comparison thus serves both kinds of row.
    EXPECT_EQ(refusal.value_or(""), c.refusal) << c.args;
  }
}
