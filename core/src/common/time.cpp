#include "tolm/common/time.hpp"

#include <fmt/format.h>

#include <ctime>

namespace tolm {

namespace {

std::string strftime_with_micros(const std::tm& tm, std::string_view format, long micros) {
  std::string fmt_text;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 'f') {
      fmt_text += fmt::format("{:06}", micros);
      ++i;
    } else if (format[i] == '%' && i + 1 < format.size()) {
      fmt_text += format[i];
      fmt_text += format[++i];
    } else {
      fmt_text += format[i];
    }
  }
  char buf[256];
  std::size_t n = std::strftime(buf, sizeof buf, fmt_text.c_str(), &tm);
  return std::string(buf, n);
}

long sub_second_nanos(TimePoint t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count() % 1'000'000'000;
  return static_cast<long>(ns < 0 ? ns + 1'000'000'000 : ns);
}

std::time_t whole_seconds(TimePoint t) {
  return std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
}

std::string fraction_text(long nanos) {
  if (nanos == 0) return "";
  if (nanos % 1'000'000 == 0) return fmt::format(".{:03}", nanos / 1'000'000);
  if (nanos % 1'000 == 0) return fmt::format(".{:06}", nanos / 1'000);
  return fmt::format(".{:09}", nanos);
}

std::string rfc3339(const std::tm& tm, long nanos, long offset_seconds) {
  char sign = offset_seconds < 0 ? '-' : '+';
  long off = offset_seconds < 0 ? -offset_seconds : offset_seconds;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, fraction_text(nanos), sign, off / 3600,
                     (off % 3600) / 60);
}

}  // namespace

TimePoint system_now() { return std::chrono::system_clock::now(); }

std::string format_local(TimePoint t, std::string_view format) {
  std::time_t secs = whole_seconds(t);
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  return strftime_with_micros(tm, format, sub_second_nanos(t) / 1000);
}

std::string format_utc(TimePoint t, std::string_view format) {
  std::time_t secs = whole_seconds(t);
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  return strftime_with_micros(tm, format, sub_second_nanos(t) / 1000);
}

std::string rfc3339_local(TimePoint t) {
  std::time_t secs = whole_seconds(t);
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  return rfc3339(tm, sub_second_nanos(t), tm.tm_gmtoff);
}

std::string rfc3339_utc(TimePoint t) {
  std::time_t secs = whole_seconds(t);
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  return rfc3339(tm, sub_second_nanos(t), 0);
}

std::string duration_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return fmt::format("{} s", limit.count() / 1000);
  return fmt::format("{} ms", limit.count());
}

}  // namespace tolm
