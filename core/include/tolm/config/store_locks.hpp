#pragma once
// The process's locks over the files under ~/.tolm that are read, changed and written back whole:
// the configuration, the memory files and the transcripts. Commands run on several workers at
// once, so whoever reads such a file in order to write it back holds that file's lock from the
// read to the write; otherwise two changes made side by side lose one of them.
//
// Rules: hold a lock only around the files (never while waiting on a peer: network, MCP server,
// child process, the user), and never take two at once.
#include <mutex>

namespace tolm {

enum class Store {
  config,       // config.json
  memory,       // the observation files
  transcripts,  // the transcripts folder
};

// Taken until the answer goes out of scope.
[[nodiscard]] std::unique_lock<std::mutex> lock_store(Store store);

}  // namespace tolm
