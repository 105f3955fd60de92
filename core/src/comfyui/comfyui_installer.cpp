#include "tolm/comfyui/comfyui_installer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "tolm/base/os_error.hpp"
#include "tolm/base/unique_fd.hpp"
#include "tolm/comfyui/comfyui_server.hpp"
#include "tolm/comfyui/comfyui_workflows.hpp"
#include "tolm/common/atomic_file.hpp"
#include "tolm/common/child_process.hpp"
#include "tolm/common/file_lock.hpp"
#include "tolm/common/http_client.hpp"
#include "tolm/common/utf8.hpp"
#include "tolm/config/config.hpp"
#include "tolm/tools/shell_tools.hpp"

namespace tolm {

namespace {

constexpr std::chrono::seconds kDownloadTimeout{14400};

constexpr std::size_t kErrorLinesShown = 10;

constexpr std::string_view kInstallRunningText = "A ComfyUI install is already running.";

// The last few non-blank lines of a program's error output.
std::string last_lines(std::string_view text, std::size_t count) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = trim_end(text.substr(0, nl));
    if (!is_blank(line)) lines.push_back(line);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
  }
  std::string out;
  for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) {
    if (!out.empty()) out += "\n";
    out += lines[i];
  }
  return out;
}

// Runs a program with its output on the application's standard error (the user's to read, and a
// caller's answer on standard output stays clean) and waits for it without a limit; its error output is
// kept too, so a failure can tell why. Failure: it could not be started ("{label}: " and the system's
// text) or it did not exit with status 0 (failed_text, its exit and the last lines of its error output).
Status run_step(std::vector<std::string> argv, const std::filesystem::path& cwd, std::string_view label,
                std::string_view failed_text) {
  ChildSpec spec;
  spec.argv = std::move(argv);
  spec.cwd = cwd;
  spec.input = ChildInput::null;
  spec.stdout_fd = STDERR_FILENO;
  auto outcome = run_child(spec, RunLimits{.max_capture = 64 * 1024});
  if (!outcome) return fail(fmt::format("{}: {}", label, outcome.error()));
  std::string err = lossy_utf8(outcome->err.text());
  if (!err.empty()) std::fputs(err.c_str(), stderr);
  if (outcome->exit_code == 0) return {};
  std::string how = outcome->exit_code ? fmt::format("exit status {}", *outcome->exit_code)
                                       : fmt::format("signal {}", outcome->signal.value_or(0));
  std::string tail = last_lines(err, kErrorLinesShown);
  if (tail.empty()) return fail(fmt::format("{} ({})", failed_text, how));
  return fail(fmt::format("{} ({}):\n{}", failed_text, how, tail));
}

Status make_checkpoints_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail("checkpoints dir: " + os_error_text(ec));
  return {};
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// One install at a time, across programs too; a second one is refused rather than queued, since an
// install takes minutes.
Result<FileLock> take_install_lock() {
  auto lock = FileLock::try_acquire(tolm_config_dir() / "comfyui-install.lock");
  if (!lock) return fail("install lock: " + lock.error());
  if (!*lock) return fail(std::string(kInstallRunningText));
  return std::move(**lock);
}

// Marks the folder as being installed until the install ends well (see
// comfyui_install_unfinished_marker) and withdraws an earlier completion.
Status mark_unfinished() {
  if (auto marked = write_file_atomic(comfyui_install_unfinished_marker(), "unfinished\n"); !marked)
    return fail("install marker: " + marked.error());
  std::error_code ec;
  std::filesystem::remove(comfyui_install_marker(), ec);
  if (ec) return fail("install marker: " + os_error_text(ec));
  return {};
}

// Brings the ComfyUI source into dir: a shallow clone into a new or empty folder; else the folder is
// repaired in place, never emptied: the source is fetched into it (a git repository is made there
// first when it has none) and checked out. Git refuses a checkout that would overwrite a file it does
// not track or a change made to one, so models, outputs and the user's own files stay as they are.
Status fetch_source(const std::filesystem::path& git, const std::filesystem::path& dir,
                    const ProgressCallback& progress) {
  std::error_code ec;
  const bool fresh = !std::filesystem::exists(dir, ec) || std::filesystem::is_empty(dir, ec);
  if (fresh) {
    progress(fmt::format("Cloning ComfyUI into {} ...", dir.string()));
    TOLM_TRY(run_step({git.string(), "clone", "--depth=1", comfyui_repository(), dir.string()}, {}, "git",
                      "git clone failed"));
    return mark_unfinished();
  }
  progress(fmt::format("Updating the existing ComfyUI at {} ...", dir.string()));
  TOLM_TRY(mark_unfinished());
  if (!std::filesystem::exists(dir / ".git", ec))
    TOLM_TRY(run_step({git.string(), "init", "-q"}, dir, "git", "git init failed"));
  TOLM_TRY(run_step({git.string(), "fetch", "--depth=1", comfyui_repository()}, dir, "git", "git fetch failed"));
  TOLM_TRY(run_step({git.string(), "checkout", "-q", "FETCH_HEAD"}, dir, "git", "git checkout failed"));
  // A checkout keeps local changes, deletions too: source files that went missing are brought back,
  // changed ones are left as they are.
  return run_step({"sh", "-c", "\"$0\" ls-files -z --deleted | xargs -0 -r \"$0\" checkout -q --", git.string()}, dir,
                  "git", "git checkout failed");
}

}  // namespace

std::string comfyui_repository() {
  const char* mirror = std::getenv("TOLM_COMFYUI_REPO");
  return mirror && *mirror ? std::string(mirror) : std::string(kComfyuiRepository);
}

Status install_comfyui(const ProgressCallback& progress) {
  // The lock is taken before the installed test while ~/.tolm is there, so that an install running
  // now is never mistaken for a finished one. Without ~/.tolm nothing is being installed yet.
  auto already_installed = [&] {
    progress("ComfyUI already installed at ~/.tolm/comfyui");
    return Status{};
  };
  std::optional<FileLock> lock;
  std::error_code ec;
  if (std::filesystem::is_directory(tolm_config_dir(), ec)) lock = TOLM_TRY(take_install_lock());
  if (comfyui_installed()) return already_installed();
  auto python3 = which_in_path("python3");
  if (!python3) return fail("python3 not found on PATH");
  auto git = which_in_path("git");
  if (!git) return fail("git not found on PATH");
  if (auto made = create_private_dirs(tolm_config_dir()); !made) return fail("config dir: " + made.error());
  if (!lock) {
    lock = TOLM_TRY(take_install_lock());
    if (comfyui_installed()) return already_installed();  // another install finished meanwhile
  }

  const std::filesystem::path dir = comfyui_install_dir();
  TOLM_TRY(fetch_source(*git, dir, progress));

  progress("Creating Python venv...");
  if (auto venv = run_step({python3->string(), "-m", "venv", "venv"}, dir, "venv", "python -m venv failed"); !venv)
    return venv;

  progress("Installing ComfyUI requirements (this can take 5-15 minutes)...");
  const std::string pip = (dir / "venv" / "bin" / "pip").string();
  if (auto upgraded = run_step({pip, "install", "--upgrade", "pip"}, dir, "pip upgrade", "pip upgrade failed"); !upgraded)
    return upgraded;
  if (auto installed = run_step({pip, "install", "-r", "requirements.txt"}, dir, "pip install",
                                "pip install -r requirements.txt failed");
      !installed)
    return installed;

  if (auto made = make_checkpoints_dir(dir / "models" / "checkpoints"); !made) return made;
  // Written last: only a finished install counts as installed.
  if (auto marked = write_file_atomic(comfyui_install_marker(), "complete\n"); !marked)
    return fail("install marker: " + marked.error());
  std::filesystem::remove(comfyui_install_unfinished_marker(), ec);
  if (ec) return fail("install marker: " + os_error_text(ec));
  progress("ComfyUI installed. Use /download-image-model <key> to fetch a checkpoint.");
  return {};
}

Status download_checkpoint_for(std::string_view model_key, const ProgressCallback& progress) {
  auto spec = TOLM_TRY(comfy_spec_for(model_key));
  return download_checkpoint(model_key, spec, progress);
}

Status download_checkpoint(std::string_view model_key, const ComfyuiSpec& spec, const ProgressCallback& progress) {
  const std::filesystem::path install = comfyui_install_dir();
  std::error_code ec;
  if (!std::filesystem::is_directory(install, ec)) return fail("ComfyUI is not installed. Run /install-comfy first.");
  const std::filesystem::path checkpoints = install / "models" / "checkpoints";
  if (auto made = make_checkpoints_dir(checkpoints); !made) return made;

  const std::filesystem::path destination = checkpoints / spec.checkpoint;
  if (std::filesystem::is_regular_file(destination, ec)) {
    progress("Checkpoint already present: " + destination.string());
    return {};
  }
  if (!spec.download_url) return fail(fmt::format("model '{}' has no download_url", model_key));
  const std::string& url = *spec.download_url;
  progress(fmt::format("Downloading {} ...", url));

  // The body goes to a side file that is renamed into place once complete, so an interrupted
  // download never leaves a file that counts as the checkpoint.
  const std::filesystem::path partial = destination.string() + ".part";
  std::optional<UniqueFd> file;  // open once the first piece of a good answer arrives
  auto create_partial = [&]() -> Status {
    int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail("create: " + os_error_text(errno));
    file.emplace(fd);
    return {};
  };
  std::optional<long> status;
  std::string reason;
  std::optional<std::string> copy_error;
  HttpRequest request;
  request.url = url;
  request.timeout = kDownloadTimeout;
  request.follow_redirects = true;  // checkpoint hosts answer with a redirect to their storage
  request.on_status = [&](long code, std::string_view phrase) {
    status = code;
    reason = phrase;
  };
  request.on_body = [&](std::string_view piece) {
    if (status && *status >= 400) return false;  // an error page is not a checkpoint
    if (!file) {
      if (auto created = create_partial(); !created) {
        copy_error = created.error();
        return false;
      }
    }
    if (auto written = write_all(file->get(), piece); !written) {
      copy_error = "copy: " + written.error();
      return false;
    }
    return true;
  };
  auto response = http_send(request);

  auto discard_partial = [&] {
    std::error_code ignored;
    if (file) std::filesystem::remove(partial, ignored);
  };
  if (copy_error) {
    discard_partial();
    return fail(*copy_error);
  }
  long final_status = response ? response->status : status.value_or(0);
  if (final_status >= 400) {
    discard_partial();
    return fail("download status: " + http_status_error_text(final_status, response ? response->reason : reason, url));
  }
  if (!response) {
    discard_partial();
    // Once the body had begun the failure is one of copying it; before that, of the request.
    return fail((file ? "copy: " : "download: ") + response.error().text);
  }
  if (!file) {  // an empty body
    if (auto created = create_partial(); !created) return created;
  }
  if (::fsync(file->get()) != 0 || ::close(file->release()) != 0) {
    int e = errno;
    std::filesystem::remove(partial, ec);
    return fail("copy: " + os_error_text(e));
  }
  std::filesystem::rename(partial, destination, ec);
  if (ec) {
    std::filesystem::remove(partial, ec);
    return fail("copy: " + os_error_text(ec));
  }
  progress("Saved " + destination.string());
  return {};
}

}  // namespace tolm
