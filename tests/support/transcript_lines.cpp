#include "transcript_lines.hpp"

namespace tolm::test {

std::vector<std::string> message_line_variants() {
  return {
      R"({"role":"user","content":"plain"})",
      R"({"role":"tool","content":"a\"b\\c\/d\b\f\n\r\t","name":"read_file"})",
      R"({"role":"user","content":"\u00e9\u20AC\u0000x"})",
      R"({"role":"user","content":"pair \ud83d\ude00"})",
      R"({"role":"user","content":"lone \ud83d"})",
      R"({"role":"user","content":"bad \q escape"})",
      R"({"role":"user","content":"short \u12"})",
      "{\"role\":\"user\",\"content\":\"raw\ttab\"}",
      "{\"role\":\"user\",\"content\":\"caf\xC3\xA9\"}",
      R"({"role":"user","content":"x","images":["aGk=","eQ=="]})",
      R"({"role":"user","content":"x","images":[]})",
      R"({"role":"user","content":"x","name":null})",
      R"({"role":"user","content":"x","name":"n","images":["a"]})",
      R"({"role":"user","content":"x","images":["a"],"name":"n"})",
      R"({"role":"user","content":"x","images":["a",]})",
      R"({"role":"user","content":"x","role":"tool"})",
      R"({"role":"user","content":"x","extra":1})",
      R"({"content":"x","role":"user"})",
      R"({ "role":"user","content":"spaced"})",
      R"({"role":"user","content":"x"} trailing)",
      R"({"role":"user","content":"unterminated)",
      R"({"role":"user","content":5})",
      R"({"role":"assistant","content":"","tool_calls":[{"function":{"name":"f","arguments":{"b":1,"a":[2.5,null]}}}]})",
      R"({"role":"assistant","content":"","tool_calls":[{"function":{"name":"f","arguments":{"s":"}]\"{"}}},{"function":{"name":"g"}}],"name":"n"})",
      R"({"role":"assistant","content":"","tool_calls":[]})",
      R"({"role":"assistant","content":"","tool_calls":[{"function":{"name":"f","arguments":{"a":1,"a":2}}}]})",
      R"({"role":"assistant","content":"","tool_calls":[{"function":{"name":"f","arguments":{"a":01}}}]})",
      R"({"role":"assistant","content":"","tool_calls":[{"function":{"name":"f","arguments":[1]}}]})",
      R"({"role":"assistant","content":"","tool_calls":[{"function":{"name":"f","arguments":null}}]})",
      R"({"role":"assistant","content":"","tool_calls":[{"function":{"name":"f","arguments":{"a":1}},"id":"x"}]})",
      R"({"role":"assistant","content":"","tool_calls":[{"function":{"name":"f","arguments":{"a":1} }}]})",
      R"({"role":"assistant","content":"","tool_calls":[{"function":{"name":"f","arguments":{"a":1}}}])",
      R"({"role":"assistant","content":"","tool_calls":[{"function":{"name":"f","arguments":)" + std::string(70, '[') +
          std::string(70, ']') + "}}]}",
      R"({"role":"assistant","content":"","tool_calls":[{"function":{"name":"f","arguments":{"d":)" + std::string(130, '[') +
          std::string(130, ']') + "}}}]}",
      R"({"role":"assistant","content":"","tool_calls":[{"function":{"name":"f","arguments":{"d":)" + std::string(80, '[') +
          std::string(80, ']') + "}}}]}",
      R"(["user","array form"])",
      // Lines that read as messages whose canonical text differs: argument keys out of order, numbers
      // written otherwise, escapes, empty lists; then texts JSON allows raw, and an unknown key.
      R"({"role":"assistant","content":"","tool_calls":[{"function":{"name":"f","arguments":{"b":1,"a":2}}}]})",
      R"({"role":"assistant","content":"","tool_calls":[{"function":{"name":"f","arguments":{"a":1e2,"b":-0,"c":1.50}}}]})",
      R"({"role":"assistant","content":"","tool_calls":[{"function":{"name":"f","arguments":{"a":18446744073709551616}}}]})",
      R"({"role":"assistant","content":"","tool_calls":[{"function":{"name":"f","arguments":{"s":"\u00e9\/"}}}]})",
      R"({"role":"assistant","content":"","tool_calls":[{"function":{"name":"f","arguments":{"a":{"z":1,"y":[true,false]}}}}]})",
      R"({"role":"assistant","content":"c","tool_calls":[{"function":{"name":"f","arguments":{}}}],"images":[]})",
      R"({"role":"tool","content":"","name":""})",
      "{\"role\":\"user\",\"content\":\"del \x7F and \xE2\x80\xA8 line separator\"}",
      R"({"role":"user","content":"x","unknown":{"nested":[1,2]},"name":"n"})",
  };
}

}  // namespace tolm::test
