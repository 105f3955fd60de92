/*
 * Prints tool results and failure kinds for GoogleTest, which finds these overloads by
 * argument-dependent lookup in the types' namespace.
 */
#pragma once
// Readable failure messages for ToolResult comparisons.
#include <ostream>

#include "tolm/tools/tool_result.hpp"

namespace tolm {
inline void PrintTo(const ToolResult& r, std::ostream* os) {
  *os << (r.ok ? "success: \"" : "failure: \"") << r.text << "\"";
}
inline void PrintTo(ToolFailure kind, std::ostream* os) {
  // Indexed by the enumerator's integer value, so entries must keep ToolFailure's order: value 2
  // prints desktop_off.
  constexpr const char* names[] = {"none", "error", "desktop_off", "refused"};
  *os << names[static_cast<int>(kind)];
}
}  // namespace tolm
