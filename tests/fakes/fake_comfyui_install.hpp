#pragma once
// What the ComfyUI install runs, without the network: a local git repository standing for the
// public ComfyUI repository (a main.py and a requirements.txt), and a folder of stand-in programs to
// put first on PATH: a "python3" whose "-m venv venv" creates a venv with a stand-in "pip". Both
// append each call ("python3 ARGS @ CWD", "pip ARGS @ CWD") to the calls file and can be told to fail.
#include <filesystem>
#include <string>
#include <vector>

namespace tolm::fakes {

class FakeComfyuiInstall {
 public:
  // Everything lives under root, which must exist.
  explicit FakeComfyuiInstall(const std::filesystem::path& root);

  // "file://" + the repository's path, for TOLM_COMFYUI_REPO (a file URL, so --depth=1 applies).
  std::string repository_url() const;
  // The folder holding the stand-in python3.
  const std::filesystem::path& bin_dir() const { return bin_; }
  // bin_dir() followed by the system folders (git, sh and the core utilities).
  std::string path_with_system() const;

  // Makes one step end with status 1 after an error line on standard error: "venv" (python3 -m venv), "upgrade" (pip install --upgrade pip),
  // "requirements" (pip install -r requirements.txt). "no-pip": the venv gets no pip at all.
  // "block-models": pip install -r puts a file named "models" where the checkpoints folder goes.
  void fail_step(const std::string& step) const;

  // Makes "pip install -r requirements.txt" wait, once begun, until release_requirements();
  // requirements_held() tells whether it is waiting (or has waited). Release before the end of a test.
  void hold_requirements() const;
  bool requirements_held() const;
  void release_requirements() const;
  // Releases when it goes away: declared after whatever waits for the held install, so that a test
  // that stops early never leaves that wait hanging.
  struct ReleaseOnExit {
    const FakeComfyuiInstall& fake;
    ~ReleaseOnExit() { fake.release_requirements(); }
  };
  ReleaseOnExit release_on_exit() const { return ReleaseOnExit{*this}; }

  // Every call of the stand-ins so far, in order.
  std::vector<std::string> calls() const;

 private:
  std::filesystem::path root_;
  std::filesystem::path repo_;
  std::filesystem::path bin_;
};

}  // namespace tolm::fakes
