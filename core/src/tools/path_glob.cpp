#include "tolm/tools/path_glob.hpp"

#include <fmt/format.h>

#include "tolm/common/utf8.hpp"

namespace tolm {

namespace {

std::vector<char32_t> code_points(std::string_view text) {
  std::string valid;
  if (!is_valid_utf8(text)) {
    valid = lossy_utf8(text);
    text = valid;
  }
  std::vector<char32_t> out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) out.push_back(next_code_point(text, pos));
  return out;
}

std::string syntax_error(std::size_t pos, std::string_view what) {
  return fmt::format("Pattern syntax error near position {}: {}", pos, what);
}

}  // namespace

bool PathGlob::Set::contains(char32_t c) const {
  bool in = false;
  for (const auto& [lo, hi] : ranges)
    if (c >= lo && c <= hi) {
      in = true;
      break;
    }
  return in != negated;
}

Result<PathGlob> PathGlob::compile(std::string_view pattern) {
  std::vector<char32_t> p = code_points(pattern);
  PathGlob g;
  auto emit = [&](Op op, char32_t ch = 0, std::uint32_t arg = 0) {
    g.program_.push_back(Inst{op, ch, arg});
    return static_cast<std::uint32_t>(g.program_.size() - 1);
  };
  // Optional "any run, then /": a split that either skips ahead or goes through star and "/".
  auto emit_optional_dirs = [&] {
    std::uint32_t split = emit(Op::split);
    emit(Op::star);
    emit(Op::literal, U'/');
    g.program_[split].arg = static_cast<std::uint32_t>(g.program_.size());
  };

  std::size_t i = 0;
  while (i < p.size()) {
    char32_t c = p[i];
    if (c == U'*') {
      std::size_t run = 0;
      while (i + run < p.size() && p[i + run] == U'*') ++run;
      if (run >= 3) return fail(syntax_error(i, "wildcards are either regular `*` or recursive `**`"));
      if (run == 1) {
        emit(Op::star);
        ++i;
        continue;
      }
      bool at_start = i == 0;
      bool after_slash = i > 0 && p[i - 1] == U'/';
      std::size_t next = i + 2;
      bool at_end = next == p.size();
      bool before_slash = !at_end && p[next] == U'/';
      if (!(at_start || after_slash) || !(at_end || before_slash))
        return fail(syntax_error(i, "recursive wildcards must form a single path component"));
      if (at_end) {
        emit(Op::star);  // "**" alone, or "dir/**": anything below
        i = next;
      } else {
        emit_optional_dirs();  // "**/" at the start or "/**/" inside: zero or more whole directories
        i = next + 1;
      }
      continue;
    }
    if (c == U'?') {
      emit(Op::any);
      ++i;
      continue;
    }
    if (c == U'[') {
      std::size_t j = i + 1;
      Set set;
      if (j < p.size() && p[j] == U'!') {
        set.negated = true;
        ++j;
      }
      std::size_t first = j;
      bool closed = false;
      while (j < p.size()) {
        if (p[j] == U']' && j > first) {
          closed = true;
          break;
        }
        if (j + 2 < p.size() && p[j + 1] == U'-' && p[j + 2] != U']') {
          if (p[j] > p[j + 2]) return fail(syntax_error(i, "invalid range pattern"));
          set.ranges.emplace_back(p[j], p[j + 2]);
          j += 3;
        } else {
          set.ranges.emplace_back(p[j], p[j]);
          ++j;
        }
      }
      if (!closed) return fail(syntax_error(i, "invalid range pattern"));
      g.sets_.push_back(std::move(set));
      emit(Op::set, 0, static_cast<std::uint32_t>(g.sets_.size() - 1));
      i = j + 1;
      continue;
    }
    emit(Op::literal, c);
    ++i;
  }
  emit(Op::match);

  // The common "*.ext" form needs no simulation.
  if (p.size() >= 1 && p[0] == U'*' && (p.size() == 1 || p[1] != U'*')) {
    bool plain = true;
    for (std::size_t k = 1; k < p.size(); ++k)
      if (p[k] == U'*' || p[k] == U'?' || p[k] == U'[') plain = false;
    if (plain) {
      g.suffix_only_ = true;
      for (std::size_t k = 1; k < p.size(); ++k) append_utf8(g.literal_suffix_, p[k]);
    }
  }
  g.prepare_masks();
  return g;
}

void PathGlob::prepare_masks() {
  const std::size_t n = program_.size();
  if (n > 64) return;
  // closure[pc]: the instructions live once control reaches pc, as add_thread follows splits and stars.
  std::vector<std::uint64_t> closure(n + 1, 0);
  for (std::size_t k = n; k-- > 0;) {
    std::vector<std::uint32_t> list, seen(n, 0), pending;
    add_thread(list, seen, 1, static_cast<std::uint32_t>(k), pending);
    for (std::uint32_t pc : list) closure[k] |= std::uint64_t{1} << pc;
  }
  next_mask_.assign(n, 0);
  for (std::size_t pc = 0; pc < n; ++pc) {
    switch (program_[pc].op) {
      case Op::literal:
      case Op::any:
      case Op::set: next_mask_[pc] = closure[pc + 1]; break;
      case Op::star: next_mask_[pc] = closure[pc]; break;
      case Op::split:
      case Op::match: break;
    }
    if (program_[pc].op == Op::match) match_mask_ |= std::uint64_t{1} << pc;
  }
  start_ = closure[0];
  small_ = true;
  std::vector<std::uint64_t> ascii(128, 0);
  for (char32_t c = 0; c < 128; ++c) ascii[c] = accepting(c);
  ascii_mask_ = std::move(ascii);
}

std::uint64_t PathGlob::accepting(char32_t c) const {
  if (c < 128 && !ascii_mask_.empty()) return ascii_mask_[c];
  std::uint64_t mask = 0;
  for (std::size_t pc = 0; pc < program_.size(); ++pc) {
    const Inst& in = program_[pc];
    bool takes = in.op == Op::any || in.op == Op::star || (in.op == Op::literal && in.ch == c) ||
                 (in.op == Op::set && sets_[in.arg].contains(c));
    if (takes) mask |= std::uint64_t{1} << pc;
  }
  return mask;
}

std::uint64_t PathGlob::step(std::uint64_t state, std::uint64_t accepted) const {
  std::uint64_t live = state & accepted;
  std::uint64_t next = 0;
  while (live) {
    next |= next_mask_[static_cast<std::size_t>(__builtin_ctzll(live))];
    live &= live - 1;
  }
  return next;
}

void PathGlob::add_thread(std::vector<std::uint32_t>& list, std::vector<std::uint32_t>& seen,
                          std::uint32_t generation, std::uint32_t pc, std::vector<std::uint32_t>& pending) const {
  // An explicit stack: a pattern of many "**/" chains as many splits, too deep for the call stack.
  pending.assign(1, pc);
  while (!pending.empty()) {
    std::uint32_t at = pending.back();
    pending.pop_back();
    if (seen[at] == generation) continue;
    seen[at] = generation;
    const Inst& in = program_[at];
    if (in.op == Op::split) {
      pending.push_back(in.arg);
      pending.push_back(at + 1);
      continue;
    }
    list.push_back(at);
    if (in.op == Op::star) pending.push_back(at + 1);
  }
}

bool PathGlob::matches(std::string_view text) const {
  if (suffix_only_) return text.ends_with(literal_suffix_);
  if (!small_) return matches_by_list(text);
  std::uint64_t state = start_;
  std::size_t pos = 0;
  while (pos < text.size() && state) {
    auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      state = step(state, ascii_mask_[byte]);
      ++pos;
    } else {
      // Invalid bytes read as U+FFFD, one for each maximal invalid part, as lossy decoding gives them.
      state = step(state, accepting(next_code_point(text, pos)));
    }
  }
  return pos >= text.size() && (state & match_mask_) != 0;
}

bool PathGlob::matches_by_list(std::string_view text) const {
  std::string valid;
  if (!is_valid_utf8(text)) {
    valid = lossy_utf8(text);
    text = valid;
  }
  std::vector<std::uint32_t> seen(program_.size(), 0);
  std::vector<std::uint32_t> current, next, pending;
  std::uint32_t generation = 1;
  add_thread(current, seen, generation, 0, pending);
  std::size_t pos = 0;
  while (pos < text.size() && !current.empty()) {
    char32_t c = next_code_point(text, pos);
    ++generation;
    next.clear();
    for (std::uint32_t pc : current) {
      const Inst& in = program_[pc];
      switch (in.op) {
        case Op::literal:
          if (in.ch == c) add_thread(next, seen, generation, pc + 1, pending);
          break;
        case Op::any:
          add_thread(next, seen, generation, pc + 1, pending);
          break;
        case Op::set:
          if (sets_[in.arg].contains(c)) add_thread(next, seen, generation, pc + 1, pending);
          break;
        case Op::star:
          add_thread(next, seen, generation, pc, pending);
          break;
        case Op::split:
        case Op::match:
          break;
      }
    }
    std::swap(current, next);
  }
  if (pos < text.size()) return false;
  for (std::uint32_t pc : current)
    if (program_[pc].op == Op::match) return true;
  return false;
}

}  // namespace tolm
