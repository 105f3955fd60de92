#pragma once
// Time texts: strftime-style local and UTC formats and RFC 3339, with a clock tests can replace.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace tolm {

using TimePoint = std::chrono::system_clock::time_point;
using Clock = std::function<TimePoint()>;

// The process clock; tests may pass their own Clock where an interface takes one.
TimePoint system_now();

// strftime formats; "%f" additionally stands for the microseconds (six digits).
std::string format_local(TimePoint t, std::string_view format);
std::string format_utc(TimePoint t, std::string_view format);

// RFC 3339 with a numeric offset (never "Z"); the fraction has 3, 6 or 9 digits, the fewest that show
// it exactly, and is left out when zero.
std::string rfc3339_local(TimePoint t);
std::string rfc3339_utc(TimePoint t);

// How a time limit is named in texts: "60 s" for whole seconds, else "250 ms".
std::string duration_text(std::chrono::milliseconds limit);

}  // namespace tolm
