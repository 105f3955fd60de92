/*
 * Splits the words of a git command line into global options, the subcommand, and that
 * subcommand's options and operands, and gives each option a role by what it can make git do. The
 * global words are read first, because the subcommand is the first word that is neither an option
 * nor an option's value. Its name then picks a table, and the remaining words are read against
 * that table plus the one shared by every subcommand. Options are stored under their full names
 * with both spellings, so the two query functions at the end can be asked for either one.
 */
#include "tolm/tools/git_command_line.hpp"

#include <span>

namespace tolm {

namespace {

// A value may be attached or be the next word. An optional value counts only when attached, as in
// "--rebase=merges" or "-rmerges", so in "pull --rebase origin" the word "origin" stays an
// operand.
enum class Takes { nothing, value, optional_value };

struct OptionSpec {
  std::string_view name;  // long name without "--", or empty
  // 0 means there is no short form.
  char short_name = 0;
  Takes takes = Takes::nothing;
  GitOptionRole role = GitOptionRole::plain;
};

using enum Takes;
using R = GitOptionRole;

// A table needs only the options that take a value (so that a value is never read as an option), those
// with a role, and those the destructive-command guard names; any other word that starts with "-" is
// read as options without values, which can only make a guard look at more words, never fewer.
constexpr OptionSpec kGlobal[] = {
    {"", 'C', value},
    {"", 'c', value, R::setting},
    {"config-env", 0, value, R::setting_env},
    {"exec-path", 0, optional_value, R::program},
    {"paginate", 'p', nothing, R::program},
    {"no-pager", 'P'},
    {"git-dir", 0, value},
    {"work-tree", 0, value},
    {"namespace", 0, value},
    {"super-prefix", 0, value},
    {"attr-source", 0, value},
    {"list-cmds", 0, optional_value},
    {"bare"},
    {"help", 0, nothing, R::program},  // opens the manual
};

// Options that name the program git runs at the other end of a connection, and the diff options' output
// file, whatever the subcommand; "--help" as git reads it first after a subcommand opens the manual.
constexpr OptionSpec kEveryCommand[] = {
    {"upload-pack", 0, value, R::program},
    {"receive-pack", 0, value, R::program},
    {"exec", 0, value, R::program},
    {"output", 0, value, R::output},
    {"help", 0, nothing, R::program},
};

// A template folder can carry hooks that git copies into the new repository and runs later, hence
// the program role here and for init. The template of commit is only message text and stays plain.
constexpr OptionSpec kClone[] = {
    {"upload-pack", 'u', value, R::program}, {"template", 0, value, R::program}, {"config", 'c', value, R::setting},
    {"separate-git-dir", 0, value, R::output},
    {"origin", 'o', value},       {"branch", 'b', value},         {"depth", 0, value},
    {"reference", 0, value},      {"reference-if-able", 0, value},
    {"shallow-since", 0, value},  {"shallow-exclude", 0, value},  {"jobs", 'j', value},
    {"filter", 0, value},         {"server-option", 0, value},    {"bundle-uri", 0, value},
    {"recurse-submodules", 0, optional_value},
};
constexpr OptionSpec kInit[] = {
    {"template", 0, value, R::program}, {"separate-git-dir", 0, value, R::output}, {"initial-branch", 'b', value},
    {"object-format", 0, value},        {"shared", 0, optional_value},
};
constexpr OptionSpec kFetch[] = {
    {"depth", 0, value},         {"deepen", 0, value},           {"shallow-since", 0, value},
    {"shallow-exclude", 0, value}, {"refmap", 0, value},         {"server-option", 'o', value},
    {"jobs", 'j', value},        {"negotiation-tip", 0, value},  {"submodule-prefix", 0, value},
    {"filter", 0, value},        {"recurse-submodules", 0, optional_value},
};
constexpr OptionSpec kPull[] = {
    {"strategy", 's', value, R::strategy}, {"strategy-option", 'X', value}, {"depth", 0, value},
    {"deepen", 0, value},                  {"shallow-since", 0, value},     {"shallow-exclude", 0, value},
    {"server-option", 'o', value},         {"jobs", 'j', value},            {"rebase", 'r', optional_value},
    {"gpg-sign", 'S', optional_value},     {"cleanup", 0, value},           {"recurse-submodules", 0, optional_value},
};
// Both "force" and "force-with-lease" match "--forc". Their roles are equal, so the earlier entry,
// "force", is taken.
constexpr OptionSpec kPush[] = {
    {"force", 'f'},          {"push-option", 'o', value},          {"repo", 0, value},
    {"signed", 0, optional_value}, {"force-with-lease", 0, optional_value}, {"recurse-submodules", 0, value},
    {"mirror"},
};
constexpr OptionSpec kLsRemote[] = {{"sort", 0, value}, {"server-option", 'o', value}};
// "output" repeats the shared entry in order to add 'o'. Own entries are searched first, so
// "--output" gets the alias "-o" here. The letter differs by subcommand: it is the origin name in
// clone and a push option in push.
constexpr OptionSpec kArchive[] = {
    {"remote", 0, value}, {"output", 'o', value, R::output}, {"format", 0, value}, {"prefix", 0, value},
    {"add-file", 0, value},
};
constexpr OptionSpec kGrep[] = {
    {"open-files-in-pager", 'O', optional_value, R::program},
    {"", 'e', value},
    {"", 'f', value},
    {"after-context", 'A', value},
    {"before-context", 'B', value},
    {"context", 'C', value},
    {"max-depth", 0, value},
    {"max-count", 'm', value},
    {"threads", 0, value},
};
constexpr OptionSpec kRebase[] = {
    {"exec", 'x', value, R::program}, {"strategy", 's', value, R::strategy}, {"strategy-option", 'X', value},
    {"onto", 0, value},               {"", 'C', value},                      {"gpg-sign", 'S', optional_value},
    {"rebase-merges", 'r', optional_value}, {"whitespace", 0, value},        {"empty", 0, value},
};
constexpr OptionSpec kMerge[] = {
    {"strategy", 's', value, R::strategy}, {"strategy-option", 'X', value}, {"message", 'm', value},
    {"file", 'F', value},                  {"gpg-sign", 'S', optional_value}, {"cleanup", 0, value},
    {"into-name", 0, value},
};
// No 's' for the strategy here: in cherry-pick and revert "-s" means sign-off and takes no value,
// so listing it would swallow the next word.
constexpr OptionSpec kPick[] = {
    {"strategy", 0, value, R::strategy}, {"strategy-option", 'X', value}, {"mainline", 'm', value},
    {"gpg-sign", 'S', optional_value},   {"cleanup", 0, value},
};
constexpr OptionSpec kCommit[] = {
    {"message", 'm', value},       {"file", 'F', value},           {"reuse-message", 'C', value},
    {"reedit-message", 'c', value}, {"template", 't', value},      {"author", 0, value},
    {"date", 0, value},            {"cleanup", 0, value},          {"fixup", 0, value},
    {"squash", 0, value},          {"trailer", 0, value},          {"pathspec-from-file", 0, value},
    {"gpg-sign", 'S', optional_value}, {"untracked-files", 'u', optional_value},
};
// The modes take no value and have no role. They are listed so that an abbreviation such as
// "--har" is stored as "--hard", the name a query asks for.
constexpr OptionSpec kReset[] = {
    {"hard"}, {"soft"}, {"mixed"}, {"merge"}, {"keep"}, {"pathspec-from-file", 0, value},
};
constexpr OptionSpec kClean[] = {{"force", 'f'}, {"exclude", 'e', value}};
constexpr OptionSpec kCheckout[] = {
    {"force", 'f'}, {"", 'b', value}, {"", 'B', value}, {"orphan", 0, value}, {"conflict", 0, value},
    {"pathspec-from-file", 0, value},
};
constexpr OptionSpec kRestore[] = {
    {"source", 's', value}, {"staged", 'S'}, {"worktree", 'W'}, {"conflict", 0, value},
    {"pathspec-from-file", 0, value},
};
constexpr OptionSpec kSwitch[] = {
    {"force", 'f'}, {"discard-changes"}, {"", 'c', value}, {"", 'C', value}, {"orphan", 0, value},
    {"conflict", 0, value},
};
constexpr OptionSpec kFormatPatch[] = {
    {"output-directory", 'o', value, R::output}, {"start-number", 0, value}, {"subject-prefix", 0, value},
    {"in-reply-to", 0, value}, {"to", 0, value}, {"cc", 0, value}, {"from", 0, optional_value},
    {"add-header", 0, value}, {"signature", 0, value}, {"signature-file", 0, value}, {"base", 0, value},
    {"suffix", 0, value}, {"interdiff", 0, value}, {"range-diff", 0, value}, {"creation-factor", 0, value},
};
constexpr OptionSpec kApply[] = {
    {"build-fake-ancestor", 0, value, R::output}, {"unsafe-paths"}, {"directory", 0, value},
    {"exclude", 0, value}, {"include", 0, value}, {"", 'p', value}, {"", 'C', value}, {"whitespace", 0, value},
};
// The prefix of checkout-index is put before the names of the files it writes, so it is an output.
// In read-tree it only names a place inside the index and stays plain.
constexpr OptionSpec kCheckoutIndex[] = {{"prefix", 0, value, R::output}, {"stage", 0, value}};
constexpr OptionSpec kReadTree[] = {{"index-output", 0, value, R::output}, {"prefix", 0, value}};
constexpr OptionSpec kObjectDir[] = {{"object-dir", 0, value, R::output}};
constexpr OptionSpec kConfig[] = {
    {"file", 'f', value}, {"blob", 0, value},   {"type", 't', value}, {"default", 0, value},
    {"comment", 0, value}, {"edit", 'e', nothing, R::program},
    // The actions, so that an abbreviation resolves to the action git takes.
    {"get"}, {"get-all"}, {"get-regexp"}, {"get-urlmatch"}, {"get-color"}, {"get-colorbool"}, {"list", 'l'},
    {"add"}, {"replace-all"}, {"unset"}, {"unset-all"}, {"rename-section"}, {"remove-section"},
    {"global"}, {"system"}, {"local"}, {"worktree"},
};
constexpr OptionSpec kWorktree[] = {{"", 'b', value}, {"", 'B', value}, {"reason", 0, value}};

struct CommandSpec {
  std::string_view command;
  std::span<const OptionSpec> options;
};
// Subcommands with the same options share a table. One that is absent here has no table of its own
// but is still read against kEveryCommand.
constexpr CommandSpec kCommands[] = {
    {"clone", kClone},         {"init", kInit},           {"init-db", kInit},        {"fetch", kFetch},
    {"pull", kPull},           {"push", kPush},           {"ls-remote", kLsRemote},  {"archive", kArchive},
    {"grep", kGrep},           {"rebase", kRebase},       {"merge", kMerge},         {"cherry-pick", kPick},
    {"revert", kPick},         {"commit", kCommit},       {"reset", kReset},         {"clean", kClean},
    {"checkout", kCheckout},   {"restore", kRestore},     {"config", kConfig},
    {"format-patch", kFormatPatch}, {"checkout-index", kCheckoutIndex}, {"read-tree", kReadTree},
    {"commit-graph", kObjectDir}, {"multi-pack-index", kObjectDir}, {"worktree", kWorktree},
    {"switch", kSwitch},       {"apply", kApply},
};

// Only the order of the numbers matters: they rank the candidates when an abbreviation fits
// several options.
int severity(GitOptionRole role) {
  switch (role) {
    case R::program: return 4;
    case R::output: return 3;
    case R::setting:
    case R::setting_env: return 2;
    case R::strategy: return 1;
    case R::plain: return 0;
  }
  return 0;
}

// Reads one option at a time against two tables, the subcommand's own before the shared one. It
// keeps only views of them, so the tables must outlive the reader.
class OptionReader {
 public:
  OptionReader(std::span<const OptionSpec> own, std::span<const OptionSpec> shared) : own_(own), shared_(shared) {}

  // Reads the option word at words[i] (and its value word, if it takes one) into out; i ends on the last
  // word used.
  void read(const std::vector<std::string>& words, std::size_t& i, std::vector<GitOption>& out) const {
    const std::string& word = words[i];
    // The caller has already dealt with a bare "--" and with words that are not options. The long
    // form is tested first, since read_short would take the second dash for an option letter.
    if (word.starts_with("--")) {
      read_long(words, i, out);
    } else {
      read_short(words, i, out);
    }
  }

 private:
  // Visits the own table first and cannot stop early, so a callback that wants the first match has
  // to ignore later ones itself.
  template <typename F>
  void each(F&& f) const {
    for (const auto& s : own_) f(s);
    for (const auto& s : shared_) f(s);
  }

  // git takes an exact name, else the one option the name abbreviates; where several could be meant, the
  // most dangerous is assumed (git itself refuses an ambiguous abbreviation).
  const OptionSpec* find_long(std::string_view typed, bool& negated) const {
    negated = false;
    // The name as typed goes first because some names start with "no-" themselves: "--no-pager" is
    // an entry of kGlobal, not the negation of "pager".
    if (const OptionSpec* s = find_long_as_typed(typed)) return s;
    // "--no-NAME" (NAME abbreviated or not) clears NAME.
    if (typed.starts_with("no-")) {
      negated = true;
      return find_long_as_typed(typed.substr(3));
    }
    return nullptr;
  }

  const OptionSpec* find_long_as_typed(std::string_view typed) const {
    const OptionSpec* exact = nullptr;
    const OptionSpec* best = nullptr;
    each([&](const OptionSpec& s) {
      // Short-only entries have an empty name, which would count as an exact match for the empty
      // name typed in a word like "--=x".
      if (s.name.empty() || exact != nullptr) return;
      if (s.name == typed) {
        exact = &s;
      } else if (!typed.empty() && s.name.starts_with(typed)) {
        // The strict comparison keeps the earlier entry on a tie. For "clone --re", "reference" is
        // found first with severity 0, then the shared "receive-pack" with severity 4 replaces it.
        if (best == nullptr || severity(s.role) > severity(best->role)) best = &s;
      }
    });
    if (exact != nullptr) return exact;
    if (typed.starts_with("no-")) return nullptr;  // a negation, read as such by the caller
    return best;
  }

  // The first match wins. kEveryCommand has no short names, so after a subcommand a letter means
  // only what that subcommand's own table says.
  const OptionSpec* find_short(char c) const {
    const OptionSpec* found = nullptr;
    each([&](const OptionSpec& s) {
      if (found == nullptr && s.short_name == c) found = &s;
    });
    return found;
  }

  // Named as typed, with the other spelling beside it.
  static GitOption known(const OptionSpec& s, bool typed_short) {
    GitOption o;
    std::string long_name = s.name.empty() ? std::string() : "--" + std::string(s.name);
    std::string short_name = s.short_name == 0 ? std::string() : std::string{'-', s.short_name};
    // After the swap long_name holds the spelling that was typed. For the force option, "-f" gives
    // the name "-f" with alias "--force", and "--force" gives the reverse. A short-only entry such
    // as 'C' ends up with an empty alias.
    if (typed_short || long_name.empty()) std::swap(long_name, short_name);
    o.name = long_name.empty() ? short_name : long_name;
    o.alias = long_name.empty() ? std::string() : short_name;
    o.role = s.role;
    return o;
  }

  void read_long(const std::vector<std::string>& words, std::size_t& i, std::vector<GitOption>& out) const {
    std::string_view body = std::string_view(words[i]).substr(2);
    std::size_t eq = body.find('=');
    std::string_view typed = body.substr(0, eq);
    bool negated = false;
    const OptionSpec* spec = find_long(typed, negated);
    // A known option is stored under its full name even if it was abbreviated, while an unknown
    // one keeps the typed name and has no role.
    GitOption o = spec != nullptr ? known(*spec, false) : GitOption{"--" + std::string(typed), {}, R::plain, {}};
    o.negated = negated;
    // A negation takes no value and does nothing that the option itself would.
    if (negated) o.role = R::plain;
    // An attached value is kept whatever the table says, even for an unknown option, and "--name="
    // gives an empty value rather than none. Otherwise the next word is used up only if the option
    // requires a value, and if no word is left the value stays unset.
    if (eq != std::string_view::npos) {
      o.value = std::string(body.substr(eq + 1));
    } else if (!negated && spec != nullptr && spec->takes == value && i + 1 < words.size()) {
      o.value = words[++i];
    }
    out.push_back(std::move(o));
  }

  // One word can hold several options. In "commit -am msg" the unknown 'a' is stored as a plain
  // "-a" and reading goes on, then 'm' requires a value, finds nothing behind it in the word and
  // takes "msg", where i ends.
  void read_short(const std::vector<std::string>& words, std::size_t& i, std::vector<GitOption>& out) const {
    const std::string word = words[i];
    for (std::size_t k = 1; k < word.size(); ++k) {
      const OptionSpec* spec = find_short(word[k]);
      if (spec == nullptr) {
        out.push_back(GitOption{std::string{'-', word[k]}, {}, R::plain, {}});
        continue;
      }
      GitOption o = known(*spec, true);
      if (spec->takes != nothing) {
        // Whatever follows a letter that can take a value is that value, not more letters: "-mfix"
        // is "-m" with "fix". That is why the loop ends here, even when an optional value is
        // absent.
        std::string rest = word.substr(k + 1);
        if (!rest.empty()) {
          o.value = std::move(rest);
        } else if (spec->takes == value && i + 1 < words.size()) {
          o.value = words[++i];
        }
        out.push_back(std::move(o));
        return;
      }
      out.push_back(std::move(o));
    }
  }

  std::span<const OptionSpec> own_;
  std::span<const OptionSpec> shared_;
};

// An unlisted subcommand gets an empty span. The shared table still applies, so "log --output=x"
// is given the output role.
std::span<const OptionSpec> options_of(std::string_view command) {
  for (const auto& c : kCommands)
    if (c.command == command) return c.options;
  return {};
}

// A lone "-" is an operand, by convention standard input. "--" passes this test too, so callers
// look for it themselves.
bool is_option_word(const std::string& w) { return w.size() > 1 && w[0] == '-'; }

// Reads the words after a subcommand into its options and operands.
void parse_git_subcommand_words(GitCommandLine& line, const std::vector<std::string>& words) {
  OptionReader reader(options_of(line.command), kEveryCommand);
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Must come before the option test. Every word after "--" is an operand, even one that starts
    // with "-", and the "--" itself is not stored among them.
    if (words[i] == "--") {
      line.operands.insert(line.operands.end(), words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
      return;
    }
    if (is_option_word(words[i])) {
      reader.read(words, i, line.options);
    } else {
      // Operands and options may be mixed: "push origin -f main" gives the operands "origin" and
      // "main".
      line.operands.push_back(words[i]);
    }
  }
}

}  // namespace

// The name is given with its dashes, in either spelling. The last mention decides, so "-f
// --no-force" is not set.
bool git_option_set(const std::vector<GitOption>& options, std::string_view name) {
  bool set = false;
  for (const auto& o : options)
    if (o.name == name || o.alias == name) set = !o.negated;
  return set;
}

// The last mention decides here too, and a negation clears an earlier value. An empty result can
// mean that the option is absent, negated or given without a value; git_option_set tells whether
// it is in force. For an option that adds up when repeated, such as "-c", go through the list
// instead.
std::optional<std::string> git_option_value(const std::vector<GitOption>& options, std::string_view name) {
  std::optional<std::string> value;
  for (const auto& o : options)
    if (o.name == name || o.alias == name) value = o.negated ? std::nullopt : o.value;
  return value;
}

// The words must start after "git" itself, or "git" would be taken for the subcommand. For "-C
// repo commit -am msg", kGlobal says that "-C" takes a value, so "repo" is used up with it and
// "commit" becomes the command.
GitCommandLine parse_git_command_line(const std::vector<std::string>& words) {
  GitCommandLine line;
  OptionReader reader(kGlobal, {});
  std::size_t i = 0;
  for (; i < words.size() && is_option_word(words[i]); ++i) {
    if (words[i] == "--") {
      ++i;
      break;
    }
    reader.read(words, i, line.globals);
  }
  // Options alone, as in "git --version", or no words at all: the command stays empty and only the
  // globals may be filled.
  if (i >= words.size()) return line;
  line.command = words[i];
  // The words are kept as typed, including a "--" that the split into options and operands drops.
  line.command_words.assign(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
  parse_git_subcommand_words(line, line.command_words);
  return line;
}

}  // namespace tolm
