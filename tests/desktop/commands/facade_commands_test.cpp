// The interface's facade and the topics' tables name the same commands with the same arguments: a
// command renamed or an argument key changed on one side only fails here, not in the user's window.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "commands/command_topics.hpp"
#include "test_support.hpp"

using namespace tolm;

namespace {

struct FacadeCall {
  std::string name;
  std::set<std::string> keys;  // the argument object's top-level keys
};

bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

// Every `call("name", { key, key: value, ... })` of the facade's text; keys only at the object's
// top level (the braces of nested records are skipped).
std::vector<FacadeCall> facade_calls(const std::string& text) {
  std::vector<FacadeCall> calls;
  for (std::size_t at = text.find("call(\""); at != std::string::npos; at = text.find("call(\"", at + 1)) {
    std::size_t open = at + 4;
    std::size_t close = text.find('"', open + 2);
    FacadeCall call{text.substr(open + 2, close - open - 2), {}};
    std::size_t i = close + 1;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i < text.size() && text[i] == ',') {
      i = text.find('{', i);
      int depth = 0;
      bool expect_key = false;
      for (; i < text.size(); ++i) {
        char c = text[i];
        if (c == '{' || c == '(' || c == '[') {
          if (++depth == 1) expect_key = true;
        } else if (c == '}' || c == ')' || c == ']') {
          if (--depth == 0) break;
        } else if (depth == 1 && c == ',') {
          expect_key = true;
        } else if (depth == 1 && expect_key && ident_char(c)) {
          std::size_t end = i;
          while (end < text.size() && ident_char(text[end])) ++end;
          call.keys.insert(text.substr(i, end - i));
          expect_key = false;
          i = end - 1;
        }
      }
    }
    calls.push_back(std::move(call));
  }
  return calls;
}

TEST(FacadeCommands, ReadsCallsAndTheirTopLevelKeys) {
  auto calls = facade_calls(R"(
    const call = <N extends CommandName>(name: N, ...args: ArgList<N>) => invoke(name, args[0]);
    a: () => call("plain"),
    b: (m: string) => call("short", { model }),
    c: (s: string) =>
      call("renamed", { session_id: s, limit: n ?? null }),
    d: () => call("nested", { input: { messages, model: model ?? null }, other: [1, 2] }),
  )");
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].name, "plain");
  EXPECT_TRUE(calls[0].keys.empty());
  EXPECT_EQ(calls[1].keys, (std::set<std::string>{"model"}));
  EXPECT_EQ(calls[2].keys, (std::set<std::string>{"session_id", "limit"}));
  EXPECT_EQ(calls[3].keys, (std::set<std::string>{"input", "other"}));
}

TEST(FacadeCommands, EveryFacadeCallIsACommandWithTheSameArguments) {
  auto text = test::read_all(test::source_dir() / "ui/src/api/facade.ts");
  auto calls = facade_calls(text);
  ASSERT_GT(calls.size(), 40u) << "the facade's calls were not found";
  auto registry = desktop::build_command_registry();
  ASSERT_TRUE(registry) << registry.error();
  for (const auto& call : calls) {
    const desktop::CommandSpec* command = (*registry)->find(call.name);
    ASSERT_NE(command, nullptr) << "the facade calls `" << call.name << "`, which no topic declares";
    std::set<std::string> table_keys;
    for (const auto& arg : command->args) table_keys.emplace(arg.key);
    EXPECT_EQ(call.keys, table_keys) << call.name;
  }
}

}  // namespace
