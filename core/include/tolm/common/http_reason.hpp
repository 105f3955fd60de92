#pragma once
#include <string_view>

namespace tolm {

// The standard reason phrase of an HTTP status ("404" -> "Not Found"), "<unknown status code>" for
// others. Used in error texts instead of whatever phrase a server chose to send.
std::string_view standard_reason_phrase(long status);

}  // namespace tolm
