#pragma once
// System error texts in the form "No such file or directory (os error 2)".
#include <string>
#include <system_error>

namespace tolm {

std::string os_error_text(int errnum);
std::string os_error_text(const std::error_code& ec);

}  // namespace tolm
