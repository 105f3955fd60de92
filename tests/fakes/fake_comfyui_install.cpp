#include "fake_comfyui_install.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tolm::fakes {

namespace {

// Makes missing parent folders and replaces an existing file; with empty text it creates the
// marker files that the scripts test for.
void write_file(const std::filesystem::path& path, const std::string& text, bool executable = false) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  if (executable) ::chmod(path.c_str(), 0755);
}

// Single quotes keep spaces and $ literal in the shell. The path itself must not contain a single
// quote.
std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

}  // namespace

FakeComfyuiInstall::FakeComfyuiInstall(const std::filesystem::path& root)
    : root_(root), repo_(root / "ComfyUI-source"), bin_(root / "fake-bin") {
  write_file(repo_ / "main.py", "print('the server')\n");
  write_file(repo_ / "requirements.txt", "torch\n");
  std::string git = "git -C " + quoted(repo_) + " ";
  // The name and email are given on the command line, so the commit works on a machine without any
  // git identity.
  std::string make_repo = git + "init -q && " + git + "add -A && " + git +
                          "-c user.name=tolm -c user.email=tolm@localhost commit -qm source";
  if (std::system(make_repo.c_str()) != 0) throw std::runtime_error("could not make the local repository");

  const std::string calls = quoted(root_ / "calls");
  // Each use adds the rest of the name and the closing quote: with root /tmp/r, marker + "venv'"
  // becomes '/tmp/r/fail-venv'.
  const std::string in_root = "'" + root_.string() + "/";  // a quoted file name under root, to be closed
  const std::string marker = in_root + "fail-";
  // The quoted 'EOS' keeps $* and $(pwd) unexpanded until pip itself runs; without the quotes
  // python3 would fill in its own. The venv is made in the caller's current folder. pip reports
  // that it is held before it starts polling, and checks for a failure only after its release, so
  // holding and failing can be combined.
  write_file(bin_ / "python3",
             "#!/bin/sh\n"
             "echo \"python3 $* @ $(pwd)\" >> " + calls + "\n"
             "[ -f " + marker + "venv' ] && { echo 'Error: venv: no ensurepip' >&2; exit 1; }\n"
             "mkdir -p venv/bin\n"
             "[ -f " + marker + "no-pip' ] && exit 0\n"
             "cat > venv/bin/pip <<'EOS'\n"
             "#!/bin/sh\n"
             "echo \"pip $* @ $(pwd)\" >> " + calls + "\n"
             // Like the real one, it talks on standard output.
             "echo \"Successfully ran pip $*\"\n"
             "case \"$*\" in\n"
             "  'install --upgrade pip') [ -f " + marker + "upgrade' ] && { echo 'ERROR: no network for pip' >&2; exit 1; } ;;\n"
             "  'install -r requirements.txt')\n"
             "    if [ -f " + in_root + "hold-requirements' ]; then\n"
             "      : > " + in_root + "held-requirements'\n"
             "      while [ ! -f " + in_root + "release-requirements' ]; do sleep 0.05; done\n"
             "    fi\n"
             "    [ -f " + marker + "requirements' ] && { echo 'Collecting torch' >&2; "
             "echo 'ERROR: No matching distribution found for torch' >&2; exit 1; }\n"
             "    [ -f " + marker + "block-models' ] && : > models ;;\n"
             "esac\n"
             "exit 0\n"
             "EOS\n"
             "chmod +x venv/bin/pip\n",
             true);
}

std::string FakeComfyuiInstall::repository_url() const { return "file://" + repo_.string(); }

std::string FakeComfyuiInstall::path_with_system() const { return bin_.string() + ":/usr/local/bin:/usr/bin:/bin"; }

// The marker is not removed again, so the step fails on each later run too.
void FakeComfyuiInstall::fail_step(const std::string& step) const { write_file(root_ / ("fail-" + step), ""); }

void FakeComfyuiInstall::hold_requirements() const { write_file(root_ / "hold-requirements", ""); }

bool FakeComfyuiInstall::requirements_held() const { return std::filesystem::exists(root_ / "held-requirements"); }

// The file stays, so later installs do not wait either, even after another hold_requirements().
void FakeComfyuiInstall::release_requirements() const { write_file(root_ / "release-requirements", ""); }

// Empty when nothing has run yet, as the file does not exist then.
std::vector<std::string> FakeComfyuiInstall::calls() const {
  std::vector<std::string> out;
  std::ifstream in(root_ / "calls");
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace tolm::fakes
