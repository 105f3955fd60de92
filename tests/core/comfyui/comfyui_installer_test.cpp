// Installing ComfyUI (real git cloning a local repository, stand-in python3 and pip first on PATH) and
// downloading checkpoints from a loopback HTTP server, under the test's temporary HOME.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <signal.h>

#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "fake_comfyui.hpp"
#include "fake_comfyui_install.hpp"
#include "test_support.hpp"
#include "tolm/comfyui/comfyui_installer.hpp"
#include "tolm/comfyui/comfyui_server.hpp"
#include "tolm/comfyui/comfyui_workflows.hpp"
#include "tolm/common/child_process.hpp"

using namespace tolm;
using tolm::fakes::FakeComfyuiInstall;
using tolm::test::ScopedEnv;

namespace {

std::filesystem::path install_dir() { return test::home() / ".tolm" / "comfyui"; }
std::filesystem::path checkpoints_dir() { return install_dir() / "models" / "checkpoints"; }

struct Recorder {
  std::vector<std::string> lines;
  ProgressCallback callback() {
    return [this](const std::string& line) { lines.push_back(line); };
  }
};

std::string cloning_line() { return "Cloning ComfyUI into " + install_dir().string() + " ..."; }

// A checkpoint host on loopback: /model.safetensors (a few megabytes), /redirect to it, /truncated
// (promises more than it sends), anything else 404.
class CheckpointHost {
 public:
  CheckpointHost() {
    body_.resize(3 * 1024 * 1024 + 17);
    for (std::size_t i = 0; i < body_.size(); ++i) body_[i] = static_cast<char>((i * 131) % 251);
    server_.Get("/model.safetensors", [this](const httplib::Request&, httplib::Response& res) {
      ++hits_;
      res.set_content(body_, "application/octet-stream");
    });
    server_.Get("/redirect", [this](const httplib::Request&, httplib::Response& res) {
      ++hits_;
      res.set_redirect("/model.safetensors");
    });
    server_.Get("/truncated", [this](const httplib::Request&, httplib::Response& res) {
      ++hits_;
      res.set_content_provider(body_.size(), "application/octet-stream",
                               [this](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset > 0) return false;  // the connection breaks after the first piece
                                 sink.write(body_.data(), 1024);
                                 return true;
                               });
    });
    server_.set_error_handler([this](const httplib::Request&, httplib::Response& res) {
      if (res.status == 404) ++hits_;
    });
    port_ = serving_.start(server_);
  }
  ~CheckpointHost() { serving_.stop(); }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  const std::string& body() const { return body_; }
  int hits() const { return hits_; }

 private:
  httplib::Server server_;
  tolm::fakes::ServingThread serving_;
  int port_ = 0;
  std::string body_;
  std::atomic<int> hits_{0};
};

ComfyuiSpec spec_at(std::optional<std::string> url) {
  ComfyuiSpec spec;
  spec.checkpoint = "model.safetensors";
  spec.download_url = std::move(url);
  return spec;
}

}  // namespace

TEST(ComfyuiInstall, AnExistingInstallIsReportedAndNothingRuns) {
  std::filesystem::create_directories(install_dir());
  test::write_all(install_dir() / "main.py", "");
  test::write_all(install_dir() / ".tolm-install-complete", "complete\n");
  ScopedEnv path("PATH", "");  // any program run would fail
  Recorder progress;
  ASSERT_TRUE(install_comfyui(progress.callback()));
  EXPECT_EQ(progress.lines, std::vector<std::string>{"ComfyUI already installed at ~/.tolm/comfyui"});
}

TEST(ComfyuiInstall, MissingProgramsFailBeforeAnyLine) {
  test::TempDir tmp;
  FakeComfyuiInstall fake(tmp.path());
  struct Case {
    std::string path;
    std::string expected;
  };
  const Case cases[] = {
      {(tmp / "empty").string(), "python3 not found on PATH"},  // git missing too: python3 is named first
      {fake.bin_dir().string(), "git not found on PATH"},
  };
  std::filesystem::create_directories(tmp / "empty");
  for (const auto& c : cases) {
    ScopedEnv path("PATH", c.path);
    Recorder progress;
    auto installed = install_comfyui(progress.callback());
    ASSERT_FALSE(installed) << c.path;
    EXPECT_EQ(installed.error(), c.expected);
    EXPECT_TRUE(progress.lines.empty());
  }
  EXPECT_TRUE(fake.calls().empty());
  EXPECT_FALSE(std::filesystem::exists(test::home() / ".tolm"));
}

TEST(ComfyuiInstall, AFullInstallClonesCreatesTheVenvInstallsTheRequirementsAndTheCheckpointsFolder) {
  test::TempDir tmp;
  FakeComfyuiInstall fake(tmp.path());
  ScopedEnv path("PATH", fake.path_with_system());
  ScopedEnv repo("TOLM_COMFYUI_REPO", fake.repository_url());
  Recorder progress;
  auto installed = install_comfyui(progress.callback());
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(progress.lines, (std::vector<std::string>{
                                cloning_line(), "Creating Python venv...",
                                "Installing ComfyUI requirements (this can take 5-15 minutes)...",
                                "ComfyUI installed. Use /download-image-model <key> to fetch a checkpoint."}));
  const std::string at = " @ " + install_dir().string();
  EXPECT_EQ(fake.calls(), (std::vector<std::string>{"python3 -m venv venv" + at, "pip install --upgrade pip" + at,
                                                    "pip install -r requirements.txt" + at}));
  EXPECT_EQ(test::read_all(install_dir() / "main.py"), "print('the server')\n");  // a real clone
  EXPECT_TRUE(std::filesystem::is_directory(checkpoints_dir()));
  struct stat st{};
  ASSERT_EQ(::stat((test::home() / ".tolm").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Now it counts as installed.
  Recorder again;
  ASSERT_TRUE(install_comfyui(again.callback()));
  EXPECT_EQ(again.lines, std::vector<std::string>{"ComfyUI already installed at ~/.tolm/comfyui"});
}

TEST(ComfyuiInstall, EachFailingStepEndsTheInstallWithItsTextAfterItsLine) {
  struct Case {
    std::string step;      // made to fail (see FakeComfyuiInstall::fail_step); "clone": a repository that is not there
    std::string expected;  // the error, or its start when it ends in "..."
    std::size_t lines;     // progress lines sent before the failure
  };
  const Case cases[] = {
      // The failing program's exit and the last lines of its error output.
      {"clone", "git clone failed (exit status 128):\n...", 1},
      {"venv", "python -m venv failed (exit status 1):\nError: venv: no ensurepip", 2},
      {"no-pip", "pip upgrade: No such file or directory (os error 2)", 3},
      {"upgrade", "pip upgrade failed (exit status 1):\nERROR: no network for pip", 3},
      {"requirements",
       "pip install -r requirements.txt failed (exit status 1):\nCollecting torch\n"
       "ERROR: No matching distribution found for torch",
       3},
      {"block-models", "checkpoints dir: ...", 3},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(test::home() / ".tolm");
    test::TempDir tmp;
    FakeComfyuiInstall fake(tmp.path());
    if (c.step != "clone") fake.fail_step(c.step);
    ScopedEnv path("PATH", fake.path_with_system());
    ScopedEnv repo("TOLM_COMFYUI_REPO", c.step == "clone" ? "file://" + (tmp / "nowhere").string() : fake.repository_url());
    Recorder progress;
    auto installed = install_comfyui(progress.callback());
    ASSERT_FALSE(installed) << c.step;
    if (c.expected.ends_with("...")) {
      EXPECT_TRUE(installed.error().starts_with(c.expected.substr(0, c.expected.size() - 3))) << installed.error();
    } else {
      EXPECT_EQ(installed.error(), c.expected) << c.step;
    }
    ASSERT_EQ(progress.lines.size(), c.lines) << c.step;
    EXPECT_EQ(progress.lines[0], cloning_line());
    if (c.step == "clone") {
      EXPECT_TRUE(fake.calls().empty());
      EXPECT_NE(installed.error().find("\nfatal: "), std::string::npos) << installed.error();  // git's own words
    }
  }
}

namespace {

std::string updating_line() { return "Updating the existing ComfyUI at " + install_dir().string() + " ..."; }

// Files the install did not make, in the folders a user and ComfyUI keep them in.
const std::vector<std::pair<std::string, std::string>> kUsersFiles = {
    {"models/checkpoints/mine.safetensors", "weights"},
    {"output/ComfyUI_00001_.png", "picture"},
    {"input/photo.png", "photo"},
    {"user/default/comfy.settings.json", "{}"},
    {"notes.txt", "my notes"},
};

void write_users_files() {
  for (const auto& [name, content] : kUsersFiles) test::write_all(install_dir() / name, content);
}

void expect_users_files() {
  for (const auto& [name, content] : kUsersFiles) {
    ASSERT_TRUE(std::filesystem::exists(install_dir() / name)) << name;
    EXPECT_EQ(test::read_all(install_dir() / name), content) << name;
  }
}

std::vector<std::string> full_install_calls() {
  const std::string at = " @ " + install_dir().string();
  return {"python3 -m venv venv" + at, "pip install --upgrade pip" + at, "pip install -r requirements.txt" + at};
}

// A clone made the way an earlier install made it.
void clone_into_install_dir(const FakeComfyuiInstall& fake) {
  ASSERT_EQ(std::system(("git clone -q --depth=1 " + fake.repository_url() + " '" + install_dir().string() + "'").c_str()),
            0);
}

}  // namespace

// A failed install does not count as installed; the next one repairs the folder in place, keeping
// whatever was put there meanwhile (a downloaded checkpoint, outputs, the user's files).
TEST(ComfyuiInstall, AFailedInstallIsRepairedInPlaceKeepingTheUsersFiles) {
  test::TempDir tmp;
  FakeComfyuiInstall fake(tmp.path());
  ScopedEnv path("PATH", fake.path_with_system());
  ScopedEnv repo("TOLM_COMFYUI_REPO", fake.repository_url());
  fake.fail_step("requirements");
  Recorder first;
  ASSERT_FALSE(install_comfyui(first.callback()));
  EXPECT_TRUE(std::filesystem::exists(install_dir() / "main.py"));  // the clone is there, but unfinished
  EXPECT_FALSE(comfyui_installed());

  // A checkpoint download is allowed into the unfinished install.
  CheckpointHost host;
  ASSERT_TRUE(download_checkpoint("comfyui:test", spec_at(host.url("/model.safetensors")), Recorder().callback()));
  write_users_files();

  std::filesystem::remove(tmp / "fail-requirements");
  Recorder second;
  auto installed = install_comfyui(second.callback());
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(second.lines, (std::vector<std::string>{
                              updating_line(), "Creating Python venv...",
                              "Installing ComfyUI requirements (this can take 5-15 minutes)...",
                              "ComfyUI installed. Use /download-image-model <key> to fetch a checkpoint."}));
  EXPECT_TRUE(comfyui_installed());
  expect_users_files();
  EXPECT_TRUE(test::read_all(checkpoints_dir() / "model.safetensors") == host.body());
  const auto once = full_install_calls();
  auto calls = once;
  calls.insert(calls.end(), once.begin(), once.end());
  EXPECT_EQ(fake.calls(), calls);
}

// What an install finds in the folder, and what it makes of it. Nothing found there is removed.
TEST(ComfyuiInstall, AnExistingFolderIsRepairedWithoutLosingAnything) {
  struct Case {
    const char* label;
    std::function<void(const FakeComfyuiInstall&)> prepare;
    std::string error;  // empty: the install succeeds; else the start of its error
  };
  const Case cases[] = {
      // An install made before the completion marker existed, whose venv is broken.
      {"an older clone without a venv", [](const FakeComfyuiInstall& fake) { clone_into_install_dir(fake); }, ""},
      // A clone whose main.py was deleted, and one of its files changed by the user.
      {"a clone missing a file of its own",
       [](const FakeComfyuiInstall& fake) {
         clone_into_install_dir(fake);
         std::filesystem::remove(install_dir() / "main.py");
         test::write_all(install_dir() / "requirements.txt", "torch\nmy-extra\n");
       },
       ""},
      // Checkpoints put in place before any install.
      {"a folder that is not a clone", [](const FakeComfyuiInstall&) {}, ""},
      // A file of the user's where the source has one: git refuses to overwrite it, and so the install stops.
      {"a file of the user's in the way",
       [](const FakeComfyuiInstall&) { test::write_all(install_dir() / "main.py", "my own main\n"); },
       "git checkout failed (exit status 1):\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(test::home() / ".tolm");
    test::TempDir tmp;
    FakeComfyuiInstall fake(tmp.path());
    ScopedEnv path("PATH", fake.path_with_system());
    ScopedEnv repo("TOLM_COMFYUI_REPO", fake.repository_url());
    c.prepare(fake);
    write_users_files();
    EXPECT_FALSE(comfyui_installed());
    Recorder progress;
    auto installed = install_comfyui(progress.callback());
    ASSERT_FALSE(progress.lines.empty());
    EXPECT_EQ(progress.lines[0], updating_line());
    if (c.error.empty()) {
      ASSERT_TRUE(installed) << installed.error();
      EXPECT_EQ(test::read_all(install_dir() / "main.py"), "print('the server')\n");
      EXPECT_EQ(fake.calls(), full_install_calls());
      EXPECT_TRUE(comfyui_installed());
    } else {
      ASSERT_FALSE(installed);
      EXPECT_TRUE(installed.error().starts_with(c.error)) << installed.error();
      EXPECT_NE(installed.error().find("main.py"), std::string::npos) << installed.error();  // git's own words
      EXPECT_EQ(test::read_all(install_dir() / "main.py"), "my own main\n");
      EXPECT_FALSE(comfyui_installed());
    }
    expect_users_files();
    if (std::string(c.label) == "a clone missing a file of its own") {
      EXPECT_EQ(test::read_all(install_dir() / "requirements.txt"), "torch\nmy-extra\n");  // the change stays
    }
  }
}

// An install made before the completion marker existed counts when its venv's interpreter runs.
TEST(ComfyuiInstall, AnOlderInstallWithAWorkingVenvCountsAsInstalled) {
  struct Case {
    const char* venv_python;  // a script body; none: no venv
    bool installed;
  };
  const Case cases[] = {{"exit 0\n", true}, {"exit 1\n", false}, {nullptr, false}};
  for (const auto& c : cases) {
    std::filesystem::remove_all(install_dir());
    test::write_all(install_dir() / "main.py", "");
    if (c.venv_python) {
      test::write_all(install_dir() / "venv/bin/python", std::string("#!/bin/sh\n") + c.venv_python);
      ::chmod((install_dir() / "venv/bin/python").c_str(), 0755);
    }
    EXPECT_EQ(comfyui_installed(), c.installed) << (c.venv_python ? c.venv_python : "no venv");
    // One that counts gets the marker an install writes: its interpreter is not started again.
    EXPECT_EQ(std::filesystem::exists(comfyui_install_marker()), c.installed);
    if (c.installed) {
      EXPECT_EQ(test::read_all(comfyui_install_marker()), "complete\n");
      test::write_all(install_dir() / "venv/bin/python", "#!/bin/sh\nexit 1\n");
      EXPECT_TRUE(comfyui_installed());
    }
  }
  // One that stopped midway never counts, whatever its venv.
  test::write_all(install_dir() / "venv/bin/python", "#!/bin/sh\nexit 0\n");
  ::chmod((install_dir() / "venv/bin/python").c_str(), 0755);
  test::write_all(comfyui_install_unfinished_marker(), "");
  EXPECT_FALSE(comfyui_installed());
  test::write_all(comfyui_install_marker(), "complete\n");
  EXPECT_FALSE(comfyui_installed());
  std::filesystem::remove(comfyui_install_unfinished_marker());
  EXPECT_TRUE(comfyui_installed());

  std::filesystem::remove(comfyui_install_marker());
  ScopedEnv path("PATH", "");  // any program the install ran would fail
  Recorder progress;
  ASSERT_TRUE(install_comfyui(progress.callback()));
  EXPECT_EQ(progress.lines, std::vector<std::string>{"ComfyUI already installed at ~/.tolm/comfyui"});
}

// One install at a time: a second one, from this program or another, is refused at once and touches
// nothing; an install under way does not count as installed, so no server is started from it.
TEST(ComfyuiInstall, ASecondInstallWhileOneRunsIsRefused) {
  test::TempDir tmp;
  FakeComfyuiInstall fake(tmp.path());
  ScopedEnv path("PATH", fake.path_with_system());
  ScopedEnv repo("TOLM_COMFYUI_REPO", fake.repository_url());
  fake.hold_requirements();
  Recorder first;
  auto running = std::async(std::launch::async, [&] { return install_comfyui(first.callback()); });
  auto release = fake.release_on_exit();
  ASSERT_TRUE(test::wait_until([&] { return fake.requirements_held(); }));

  Recorder second;
  auto refused = install_comfyui(second.callback());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "A ComfyUI install is already running.");
  EXPECT_TRUE(second.lines.empty());
  EXPECT_FALSE(comfyui_installed());
  EXPECT_TRUE(std::filesystem::exists(install_dir() / "main.py"));
  EXPECT_TRUE(std::filesystem::is_directory(install_dir() / "venv"));

  fake.release_requirements();
  auto installed = running.get();
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_TRUE(comfyui_installed());
  EXPECT_EQ(fake.calls(), full_install_calls());

  // Another program holding the lock: flock(1) stands for a second Tolm.
  const auto held = test::home() / "held";
  auto other = spawn_child(ChildSpec{.argv = {"flock", (test::home() / ".tolm/comfyui-install.lock").string(), "sh",
                                              "-c", "touch '" + held.string() + "'; exec sleep 60"},
                                     .input = ChildInput::null});
  ASSERT_TRUE(other) << other.error();
  ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(held); }));
  std::filesystem::remove(comfyui_install_marker());  // so that it would run
  auto from_elsewhere = install_comfyui(Recorder().callback());
  ::kill(-other->process.pid(), SIGKILL);
  other->process.wait();
  ASSERT_FALSE(from_elsewhere);
  EXPECT_EQ(from_elsewhere.error(), "A ComfyUI install is already running.");
}

TEST(ComfyuiInstall, AnInterpreterThatCannotBeStartedFailsTheVenvStep) {
  test::TempDir tmp;
  FakeComfyuiInstall fake(tmp.path());
  ::chmod((fake.bin_dir() / "python3").c_str(), 0644);  // found on PATH, but not executable
  ScopedEnv path("PATH", fake.path_with_system());
  ScopedEnv repo("TOLM_COMFYUI_REPO", fake.repository_url());
  Recorder progress;
  auto installed = install_comfyui(progress.callback());
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "venv: Permission denied (os error 13)");
  EXPECT_EQ(progress.lines.size(), 2u);
}

TEST(ComfyuiInstall, RepositoryAddressIsTheBuiltInOneUnlessTheVariableNamesAnother) {
  {
    ScopedEnv repo("TOLM_COMFYUI_REPO", "");
    EXPECT_EQ(comfyui_repository(), kComfyuiRepository);
  }
  ScopedEnv repo("TOLM_COMFYUI_REPO", "https://mirror.example/ComfyUI.git");
  EXPECT_EQ(comfyui_repository(), "https://mirror.example/ComfyUI.git");
}

TEST(CheckpointDownload, WithoutAnInstallNothingIsCreated) {
  CheckpointHost host;
  Recorder progress;
  auto downloaded = download_checkpoint("comfyui:test", spec_at(host.url("/model.safetensors")), progress.callback());
  ASSERT_FALSE(downloaded);
  EXPECT_EQ(downloaded.error(), "ComfyUI is not installed. Run /install-comfy first.");
  EXPECT_TRUE(progress.lines.empty());
  EXPECT_FALSE(std::filesystem::exists(test::home() / ".tolm"));
  EXPECT_EQ(host.hits(), 0);
}

TEST(CheckpointDownload, APresentCheckpointIsKeptWithoutAnyRequest) {
  CheckpointHost host;
  std::filesystem::create_directories(checkpoints_dir());
  test::write_all(checkpoints_dir() / "model.safetensors", "x");  // size and content are not examined
  Recorder progress;
  ASSERT_TRUE(download_checkpoint("comfyui:test", spec_at(host.url("/model.safetensors")), progress.callback()));
  EXPECT_EQ(progress.lines,
            std::vector<std::string>{"Checkpoint already present: " + (checkpoints_dir() / "model.safetensors").string()});
  EXPECT_EQ(host.hits(), 0);
  EXPECT_EQ(test::read_all(checkpoints_dir() / "model.safetensors"), "x");
}

TEST(CheckpointDownload, TheBodyIsSavedUnderTheCheckpointNameFollowingRedirects) {
  CheckpointHost host;
  for (const std::string path : {"/model.safetensors", "/redirect"}) {
    std::filesystem::remove_all(install_dir());
    std::filesystem::create_directories(install_dir());  // the checkpoints folder is made on the way
    Recorder progress;
    auto downloaded = download_checkpoint("comfyui:test", spec_at(host.url(path)), progress.callback());
    ASSERT_TRUE(downloaded) << downloaded.error();
    const auto saved = checkpoints_dir() / "model.safetensors";
    EXPECT_EQ(progress.lines,
              (std::vector<std::string>{"Downloading " + host.url(path) + " ...", "Saved " + saved.string()}));
    EXPECT_TRUE(test::read_all(saved) == host.body()) << path;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(checkpoints_dir()), {}), 1);  // nothing left beside it
  }
}

TEST(CheckpointDownload, FailuresLeaveNoCheckpointBehind) {
  CheckpointHost host;
  std::string closed;
  {
    tolm::fakes::FakeComfyui gone;  // its port, once it has stopped listening
    closed = gone.base_url() + "/model.safetensors";
  }
  struct Case {
    std::optional<std::string> url;
    std::string expected;  // exact, or its start when it ends in "..."
    std::size_t lines;
  };
  const Case cases[] = {
      {std::nullopt, "model 'comfyui:test' has no download_url", 0},
      {host.url("/missing.safetensors"),
       "download status: HTTP status client error (404 Not Found) for url (" + host.url("/missing.safetensors") + ")", 1},
      {closed, "download: ...", 1},
      {host.url("/truncated"), "copy: ...", 1},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(install_dir());
    std::filesystem::create_directories(install_dir());
    Recorder progress;
    auto downloaded = download_checkpoint("comfyui:test", spec_at(c.url), progress.callback());
    ASSERT_FALSE(downloaded) << c.expected;
    if (c.expected.ends_with("...")) {
      EXPECT_TRUE(downloaded.error().starts_with(c.expected.substr(0, c.expected.size() - 3))) << downloaded.error();
    } else {
      EXPECT_EQ(downloaded.error(), c.expected);
    }
    EXPECT_EQ(progress.lines.size(), c.lines) << c.expected;
    // The checkpoints folder is there, and empty: a partial file would count as the checkpoint.
    EXPECT_TRUE(std::filesystem::is_directory(checkpoints_dir()));
    EXPECT_TRUE(std::filesystem::is_empty(checkpoints_dir())) << c.expected;
  }
}

TEST(CheckpointDownload, AFileThatCannotBeCreatedFailsTheDownload) {
  CheckpointHost host;
  std::filesystem::create_directories(checkpoints_dir() / "model.safetensors.part");  // a folder in the way
  Recorder progress;
  auto downloaded = download_checkpoint("comfyui:test", spec_at(host.url("/model.safetensors")), progress.callback());
  ASSERT_FALSE(downloaded);
  EXPECT_EQ(downloaded.error(), "create: Is a directory (os error 21)");
  EXPECT_FALSE(std::filesystem::exists(checkpoints_dir() / "model.safetensors"));
}

TEST(CheckpointDownload, RegistryKeysAreLookedUpFirst) {
  struct Case {
    std::string key;
    std::string expected;
  };
  const Case cases[] = {
      {"comfyui:nope", "unknown model key 'comfyui:nope'"},
      {"qwen2.5-coder:7b", "model 'qwen2.5-coder:7b' is not a ComfyUI model"},
      {"comfyui:sdxl-base", "ComfyUI is not installed. Run /install-comfy first."},
  };
  for (const auto& c : cases) {
    Recorder progress;
    auto downloaded = download_checkpoint_for(c.key, progress.callback());
    ASSERT_FALSE(downloaded) << c.key;
    EXPECT_EQ(downloaded.error(), c.expected);
    EXPECT_TRUE(progress.lines.empty());
  }
  EXPECT_FALSE(std::filesystem::exists(test::home() / ".tolm"));

  auto spec = comfy_spec_for("comfyui:sdxl-base");
  ASSERT_TRUE(spec) << spec.error();
  std::filesystem::create_directories(checkpoints_dir());
  test::write_all(checkpoints_dir() / spec->checkpoint, "weights");
  Recorder progress;
  ASSERT_TRUE(download_checkpoint_for("comfyui:sdxl-base", progress.callback()));
  EXPECT_EQ(progress.lines,
            std::vector<std::string>{"Checkpoint already present: " + (checkpoints_dir() / spec->checkpoint).string()});
}
