#pragma once
// The record of what a typing call holds of a display's keyboard while it runs: the locked modifiers
// and group it cleared, as they were before, and the spare keys it lent. A call killed midway leaves
// it behind for return_lent_keys.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolm::platform::x11 {

struct KeyboardLocks {
  unsigned int mods = 0;
  unsigned int group = 0;
};

struct LentKeysRecord {
  std::string display;
  std::optional<KeyboardLocks> locks;                   // cleared for the call, to be locked again
  std::vector<std::pair<int, unsigned long>> keys;      // (key code, symbol it may hold)
  bool holds_nothing() const { return !locks && keys.empty(); }
};

// Replaces the file whole, so a reader never sees half of it; a record that holds nothing removes it.
void write_lent_keys_record(const std::filesystem::path& file, const LentKeysRecord& record);
// Nothing when there is no file; lines it does not know are skipped.
std::optional<LentKeysRecord> read_lent_keys_record(const std::filesystem::path& file);

}  // namespace tolm::platform::x11
