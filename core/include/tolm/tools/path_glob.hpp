#pragma once
// Shell-style glob patterns over relative paths: "?" one character, "*" any run ("/" included), "**" as a
// whole component for any number of directories, "[...]" sets with ranges and "[!...]" negation.
// Matching simulates every position at once, so its cost is pattern length times text length.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tolm/base/result.hpp"

namespace tolm {

class PathGlob {
 public:
  // Fails with "Pattern syntax error near position N: ..." (N counted in characters from 0).
  static Result<PathGlob> compile(std::string_view pattern);
  // Whether the pattern matches the whole text (UTF-8), case-sensitively.
  bool matches(std::string_view text) const;

 private:
  enum class Op : std::uint8_t { literal, any, set, star, split, match };
  struct Inst {
    Op op;
    char32_t ch = 0;        // literal
    std::uint32_t arg = 0;  // set index, or the second branch of a split (the first is the next instruction)
  };
  struct Set {
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;
    bool contains(char32_t c) const;
  };
  void add_thread(std::vector<std::uint32_t>& list, std::vector<std::uint32_t>& seen, std::uint32_t generation,
                  std::uint32_t pc, std::vector<std::uint32_t>& pending) const;
  bool matches_by_list(std::string_view text) const;
  // Programs of at most 64 instructions run on bit sets of instructions, without allocating.
  void prepare_masks();
  std::uint64_t accepting(char32_t c) const;
  std::uint64_t step(std::uint64_t state, std::uint64_t accepted) const;

  std::vector<Inst> program_;
  bool small_ = false;
  std::uint64_t start_ = 0;                // the instructions live before the first character
  std::uint64_t match_mask_ = 0;           // the match instruction
  std::vector<std::uint64_t> next_mask_;   // per instruction: the live set after it consumed a character
  std::vector<std::uint64_t> ascii_mask_;  // per ASCII character: the instructions that consume it
  std::vector<Set> sets_;
  std::string literal_suffix_;  // a pattern "*<literal>" is a plain suffix test
  bool suffix_only_ = false;
};

}  // namespace tolm
