#include "commands/record_readers.hpp"

namespace tolm::desktop {

namespace {

using enum FieldKind;
using enum Presence;

}  // namespace

// The chat messages inside send_message's and token_usage's records are read once, by their bodies
// (chat_turn.hpp); only the records' shape is checked here.
std::vector<std::pair<std::string, RecordReader>> default_record_readers() {
  std::vector<std::pair<std::string, RecordReader>> readers;
  auto sign_in_fields = std::vector<FieldSpec>{
      {"email", text}, {"password", text}, {"remember", boolean}, {"endpoint", text, nullable}};
  readers.emplace_back("save_user_profile", record_reader({{"display_name", text, defaulted, ""},
                                                           {"email", text, defaulted, ""},
                                                           {"auth_endpoint", text, defaulted, ""},
                                                           {"signed_in", boolean, defaulted, false}}));
  readers.emplace_back("sign_in", record_reader(sign_in_fields));
  readers.emplace_back("sign_up", record_reader({{"email", text},
                                                 {"password", text},
                                                 {"first_name", text},
                                                 {"last_name", text},
                                                 {"remember", boolean},
                                                 {"endpoint", text, nullable}}));
  readers.emplace_back("set_config_field", record_reader({{"key", text}, {"value", any}}));
  readers.emplace_back("send_message", record_reader({{"messages", list},
                                                      {"model", text, nullable},
                                                      {"session_id", text, nullable}}));
  readers.emplace_back("token_usage", record_reader({{"model", text}, {"messages", list}}));
  readers.emplace_back("run_slash_text", record_reader({{"command", text}, {"args", text, defaulted, ""}}));
  readers.emplace_back("save_observation", record_reader({{"text", text},
                                                          {"scope", text, nullable},
                                                          {"project_path", text, nullable}}));
  readers.emplace_back("forget_project_memory",
                       record_reader({{"index", count}, {"project_path", text, nullable}}));
  readers.emplace_back("add_mcp_server", record_reader({{"name", text},
                                                        {"command", text},
                                                        {"args", text_list, defaulted, ordered_json::array()}}));
  return readers;
}

}  // namespace tolm::desktop
