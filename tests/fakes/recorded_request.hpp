#pragma once
// One request as a loopback fake received it.
#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

namespace tolm::fakes {

struct RecordedRequest {
  std::string method;
  std::string path;  // decoded, without the query
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // as received
  std::string target;  // the request target as sent, query and percent-encoding included
  std::string header(const std::string& name) const;         // case-insensitive, first value or empty
  nlohmann::json body_json() const;  // the body parsed, or null
};

}  // namespace tolm::fakes
