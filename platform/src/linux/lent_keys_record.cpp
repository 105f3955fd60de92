/*
 * Keeps a LentKeysRecord as a text file whose lines each start with a word naming what follows.
 * The writer builds the text in memory and renames a finished file into place, and the reader
 * turns the same words back into fields, so both must change together. The writer reports no
 * errors.
 */
#include "lent_keys_record.hpp"

#include <fstream>
#include <sstream>

namespace tolm::platform::x11 {

void write_lent_keys_record(const std::filesystem::path& file, const LentKeysRecord& record) {
  std::error_code ignored;
  if (record.holds_nothing()) {
    std::filesystem::remove(file, ignored);
    return;
  }
  std::string text = "display " + record.display + "\n";
  if (record.locks)
    text += "locks " + std::to_string(record.locks->mods) + " " + std::to_string(record.locks->group) + "\n";
  for (const auto& [code, sym] : record.keys) text += "key " + std::to_string(code) + " " + std::to_string(sym) + "\n";
  std::filesystem::create_directories(file.parent_path(), ignored);
  const std::filesystem::path part = file.string() + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << text;
    // A failed write returns before the rename, so the previous record stays in place.
    if (!out.flush()) return;
  }
  std::filesystem::rename(part, file, ignored);
}

std::optional<LentKeysRecord> read_lent_keys_record(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  LentKeysRecord out;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string word;
    fields >> word;
    if (word == "display") {
      fields >> out.display;
    } else if (word == "locks") {
      KeyboardLocks locks;
      // Stored only when both numbers parse, so a damaged line leaves locks unset.
      if (fields >> locks.mods >> locks.group) out.locks = locks;
    } else if (word == "key") {
      int code = 0;
      unsigned long sym = 0;
      if (fields >> code >> sym) out.keys.emplace_back(code, sym);
    }
  }
  return out;
}

}  // namespace tolm::platform::x11
