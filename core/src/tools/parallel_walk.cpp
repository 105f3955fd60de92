#include "tolm/tools/parallel_walk.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "tolm/tools/directory_entries.hpp"
#include "tolm/tools/walk_filters.hpp"

namespace tolm {

namespace {

struct DirId {
  dev_t device;
  ino_t inode;
  bool operator==(const DirId&) const = default;
};

// The directories on the way down to a node, for spotting links that lead back into the walk.
struct Ancestor {
  DirId id;
  std::shared_ptr<const Ancestor> up;
};

struct Node {
  std::string path;      // the directory as the system opens it
  std::string relative;  // its path below the root ("" for the root)
  std::shared_ptr<const Ancestor> ancestors;

  // Written by the one thread that reads the directory, before `done` is set.
  struct Item {
    std::string found;      // a collected file, when child is null
    Node* child = nullptr;  // a subdirectory, in its place among the entries
  };
  std::vector<Item> items;
  std::vector<std::unique_ptr<Node>> children;
  std::optional<std::string> error;
  std::atomic<bool> done{false};
};

enum class Prefix { more, decided, open };

class Walk {
 public:
  Walk(Node& root, const PathFilter& accept, std::size_t limit) : root_(root), accept_(accept), limit_(limit) {}

  void run(unsigned threads) {
    stack_.push_back(&root_);
    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);
    // A thread that cannot be started leaves the work to the others.
    try {
      for (unsigned i = 1; i < threads; ++i) helpers.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
    }
    work();
    for (auto& t : helpers) t.join();
  }

  // Gathers the findings in walk order; only finished directories are met before the limit.
  Prefix gather(const Node* node, std::vector<std::string>* out, std::size_t& count,
                std::optional<std::string>& error) const {
    if (!node->done.load(std::memory_order_acquire)) return Prefix::open;
    if (node->error) {
      error = *node->error;
      return Prefix::decided;
    }
    for (const auto& item : node->items) {
      if (item.child) {
        Prefix p = gather(item.child, out, count, error);
        if (p != Prefix::more) return p;
        continue;
      }
      if (out) out->push_back(item.found);
      if (++count >= limit_) return Prefix::decided;
    }
    return Prefix::more;
  }

 private:
  void work() {
    for (;;) {
      Node* node;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return stop_ || !stack_.empty() || busy_ == 0; });
        if (stop_ || stack_.empty()) {
          ready_.notify_all();
          return;
        }
        node = stack_.back();
        stack_.pop_back();
        ++busy_;
      }
      std::size_t found = read(*node);
      node->done.store(true, std::memory_order_release);
      {
        std::lock_guard lock(mutex_);
        // Pushed last to first, so that the first subdirectory is taken next: close to walk order, which
        // lets the walk end early once the first `limit` findings are known.
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) stack_.push_back(it->get());
        --busy_;
      }
      ready_.notify_all();
      if (found_.fetch_add(found) + found >= limit_) check_decided();
    }
  }

  // Reads one directory; answers the number of files it collected.
  std::size_t read(Node& node) {
    auto contents = read_directory_sorted(node.path);
    if (!contents) {
      node.error = contents.error();
      return 0;
    }
    DirId self{contents->device, contents->inode};
    for (const Ancestor* a = node.ancestors.get(); a; a = a->up.get())
      if (a->id == self) return 0;  // a link back into the walk: its files were or will be seen on the way down
    auto chain = std::make_shared<const Ancestor>(Ancestor{self, node.ancestors});
    std::size_t found = 0;
    node.items.reserve(contents->entries.size());
    for (auto& e : contents->entries) {
      if (e.is_directory) {
        if (ignored_directory(e.name)) continue;
        auto child = std::make_unique<Node>();
        child->path = node.path;
        if (child->path.empty() || child->path.back() != '/') child->path.push_back('/');
        child->path += e.name;
        child->relative = node.relative;
        append_relative_name(child->relative, e.name);
        child->ancestors = chain;
        node.items.push_back({{}, child.get()});
        node.children.push_back(std::move(child));
      } else if (!ignored_extension_name(e.name)) {
        std::string relative = node.relative;
        append_relative_name(relative, e.name);
        if (!accept_(relative)) continue;
        node.items.push_back({std::move(relative), nullptr});
        ++found;
      }
    }
    return found;
  }

  void check_decided() {
    std::unique_lock check(check_mutex_, std::try_to_lock);
    if (!check.owns_lock()) return;
    std::size_t count = 0;
    std::optional<std::string> error;
    if (gather(&root_, nullptr, count, error) != Prefix::decided) return;
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    ready_.notify_all();
  }

  Node& root_;
  const PathFilter& accept_;
  const std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<Node*> stack_;
  unsigned busy_ = 0;
  bool stop_ = false;
  std::atomic<std::size_t> found_{0};
  std::mutex check_mutex_;
};

}  // namespace

Result<std::vector<std::string>> collect_paths_in_parallel(const std::filesystem::path& root, const PathFilter& accept,
                                                           std::size_t limit, unsigned threads) {
  if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  Node top;
  top.path = root.string();
  std::vector<std::string> out;
  if (limit == 0) return out;
  Walk walk(top, accept, limit);
  walk.run(threads);
  std::size_t count = 0;
  std::optional<std::string> error;
  walk.gather(&top, &out, count, error);
  if (error) return fail(std::move(*error));
  return out;
}

}  // namespace tolm
