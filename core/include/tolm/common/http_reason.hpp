#pragma once
#include <string>
#include <string_view>

namespace tolm {

// The standard reason phrase of an HTTP status ("404" -> "Not Found"), "<unknown status code>" for
// others. Used in error texts instead of whatever phrase a server chose to send.
std::string_view standard_reason_phrase(long status);
// The status with that phrase, as error texts name it: "404 Not Found".
std::string status_text(long status);

}  // namespace tolm
