#include "tolm/tools/git_confinement.hpp"

#include <elf.h>
#include <linux/landlock.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "tolm/base/os_error.hpp"
#include "tolm/tools/shell_tools.hpp"

namespace tolm {

namespace {

namespace fs = std::filesystem;

fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::canonical(p, ec);
  return ec ? p : r;
}

// The loader named in an ELF program's header, which the kernel opens for execution along with it.
std::optional<fs::path> elf_interpreter(const fs::path& program) {
  std::ifstream in(program, std::ios::binary);
  Elf64_Ehdr header{};
  if (!in.read(reinterpret_cast<char*>(&header), sizeof header)) return std::nullopt;
  if (std::string_view(reinterpret_cast<const char*>(header.e_ident), 4) != ELFMAG ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_phentsize != sizeof(Elf64_Phdr))
    return std::nullopt;
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr ph{};
    in.seekg(static_cast<std::streamoff>(header.e_phoff + i * sizeof ph));
    if (!in.read(reinterpret_cast<char*>(&ph), sizeof ph)) return std::nullopt;
    if (ph.p_type != PT_INTERP || ph.p_filesz == 0 || ph.p_filesz > 4096) continue;
    std::string name(ph.p_filesz, '\0');
    in.seekg(static_cast<std::streamoff>(ph.p_offset));
    if (!in.read(name.data(), static_cast<std::streamsize>(name.size()))) return std::nullopt;
    if (auto end = name.find('\0'); end != std::string::npos) name.resize(end);
    return fs::path(name);
  }
  return std::nullopt;
}

// The git folder of the repository that holds `dir` (a worktree's or submodule's ".git" file names it),
// and the folder it shares with its main repository, if any.
std::vector<fs::path> enclosing_git_dirs(const fs::path& dir) {
  std::error_code ec;
  for (fs::path d = dir;; d = d.parent_path()) {
    fs::path dot_git = d / ".git";
    if (fs::is_directory(dot_git, ec)) return {dot_git};
    if (fs::is_regular_file(dot_git, ec)) {
      std::ifstream in(dot_git);
      std::string line;
      std::getline(in, line);
      if (!line.starts_with("gitdir: ")) return {};
      fs::path git_dir = line.substr(8);
      if (git_dir.is_relative()) git_dir = d / git_dir;
      std::vector<fs::path> dirs = {git_dir};
      std::ifstream common(git_dir / "commondir");
      std::string shared;
      if (std::getline(common, shared) && !shared.empty()) {
        fs::path p = shared;
        dirs.push_back(p.is_relative() ? git_dir / p : p);
      }
      return dirs;
    }
    if (d == d.parent_path()) return {};
  }
}

std::optional<fs::path> git_exec_path(const fs::path& git) {
  ChildSpec spec;
  spec.argv = {git.string(), "--exec-path"};
  auto out = run_child(spec, RunLimits{.timeout = std::chrono::seconds(30)});
  if (!out || out->exit_code != 0) return std::nullopt;
  std::string text = out->out.text();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.empty()) return std::nullopt;
  return fs::path(text);
}

}  // namespace

int landlock_abi() {
  long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return abi > 0 ? static_cast<int>(abi) : 0;
}

Result<GitConfinement> git_confinement(const fs::path& project) {
  auto git = which_in_path("git");
  if (!git) return fail(os_error_text(ENOENT));
  GitConfinement c;
  c.git = resolved(*git);
  c.executable.push_back(c.git);
  // git's own programs, one by one: were the exec-path a folder of other programs too (/usr/bin), the
  // whole folder would let a shell run.
  if (auto exec_path = git_exec_path(c.git)) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(*exec_path, ec)) {
      if (!entry.path().filename().string().starts_with("git") || !entry.is_regular_file(ec)) continue;
      fs::path program = resolved(entry.path());
      if (std::ranges::find(c.executable, program) == c.executable.end()) c.executable.push_back(program);
    }
  }
  if (auto loader = elf_interpreter(c.git)) c.executable.push_back(resolved(*loader));
  // The transport git starts itself for ssh URLs; it runs confined as well.
  if (auto ssh = which_in_path("ssh")) c.executable.push_back(resolved(*ssh));

  c.writable.push_back(resolved(project));
  for (const auto& d : enclosing_git_dirs(resolved(project))) c.writable.push_back(resolved(d));
  c.writable_files.push_back("/dev/null");
  return c;
}

Result<ChildSpec> confined_git_spec(const GitConfinement& confinement, const std::vector<std::string>& words,
                                    const fs::path& cwd, std::vector<std::pair<std::string, std::string>> env) {
#ifdef TOLM_CONFINE_BUILD_PATH
  const std::string launcher = TOLM_TRY(helper_program("tolm-confine", TOLM_CONFINE_BUILD_PATH));
#else
  const std::string launcher = TOLM_TRY(helper_program("tolm-confine", nullptr));
#endif
  ChildSpec spec;
  spec.argv = {launcher};
  auto add = [&](const char* flag, const std::vector<fs::path>& paths) {
    for (const auto& p : paths) {
      std::error_code ec;
      if (!fs::exists(p, ec)) continue;
      spec.argv.push_back(flag);
      spec.argv.push_back(p.string());
    }
  };
  add("-x", confinement.executable);
  add("-w", confinement.writable);
  add("-f", confinement.writable_files);
  spec.argv.insert(spec.argv.end(), {"--", confinement.git.string(), "git"});
  spec.argv.insert(spec.argv.end(), words.begin(), words.end());
  spec.cwd = cwd;
  spec.input = ChildInput::null;
  spec.extra_env = std::move(env);
  return spec;
}

}  // namespace tolm
