#include "tolm/base/os_error.hpp"

#include <fmt/format.h>

#include <cstring>

namespace tolm {

std::string os_error_text(int errnum) {
  char buf[256];
  // GNU strerror_r answers a pointer that may or may not be buf.
  const char* text = ::strerror_r(errnum, buf, sizeof buf);
  return fmt::format("{} (os error {})", text, errnum);
}

std::string os_error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return os_error_text(ec.value());
  return ec.message();
}

}  // namespace tolm
