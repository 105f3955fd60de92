/*
 * Checks how a command's JSON argument text becomes typed values, and the exact words of each
 * refusal. Most cases go through one path: the text is parsed, the result is decoded against a
 * table of declared arguments, and either the values or the error come back as one string to
 * compare. Parsing refuses text that is not JSON or is nested too deeply; decoding refuses missing
 * keys, wrong kinds, repeated fields and NUL bytes in paths. The last test reads decoded values
 * through their accessors instead.
 */
#include "commands/command_args.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "bridge/record_reader.hpp"

using namespace tolm;
using namespace tolm::desktop;

namespace {

// A command name with its argument table, the two things decoding needs. The name shows up in
// error texts only, so no command has to be registered.
struct Declared {
  std::string name;
  std::vector<ArgSpec> args;
};

// The order here is checked twice over: decoded values come out in it, and when several arguments
// are bad the earliest one is reported.
const Declared kList{"list_things",
                     {text_arg("path"), optional_text_arg("filter"), optional_count_arg("limit"),
                      optional_text_arg("dest_path")}};

// Field order matters for records given as sequences: `["x",3]` fills name with "x" and size with
// 3.
RecordReader thing_reader() {
  return record_reader({{"name", FieldKind::text}, {"size", FieldKind::count, Presence::nullable}});
}

// save_thing's record read by its reader, or passed as given without one.
Declared save_thing(RecordReader reader) { return {"save_thing", {record_arg("input", std::move(reader))}}; }

// The decoded values as compact JSON, or "err:" and the error text.
std::string decode(const Declared& command, std::string_view text) {
  // Parsing and decoding fail separately but share the "err:" prefix. A parse error is passed on
  // as it is, while a decoding error already names the argument and the command.
  auto raw = parse_raw_args(text);
  if (!raw) return "err:" + raw.error();
  auto args = decode_args(command.name, command.args, *raw);
  if (!args) return "err:" + args.error();
  return dump_compact(args->values());
}

struct Case {
  // A C string is enough even for the NUL cases, since the raw literals hold the JSON escape and
  // not a zero byte.
  const char* args;
  std::string expected;
};

TEST(CommandArgs, DecodesTextAndCountArgumentsInTableOrder) {
  auto err = [&](const char* key, const std::string& reason) {
    return "err:invalid args `" + std::string(key) + "` for command `list_things`: " + reason;
  };
  // Text that is empty, blank, or JSON other than an object counts as an object without keys, so
  // the first required key is what gets reported.
  const std::string missing_path = err("path", "command list_things missing required key path");
  // The count cases sit on the edges of an unsigned 64-bit integer. 18446744073709551615 is the
  // largest and is kept exactly; one more is read by the parser as floating point and refused as a
  // wrong type, whereas -1 is an integer of the right type with a wrong value.
  const std::vector<Case> cases = {
      {R"({"path":"a"})", R"({"path":"a","filter":null,"limit":null,"dest_path":null})"},
      {R"({"limit":7,"dest_path":"d","filter":"f","path":"a"})",
       R"({"path":"a","filter":"f","limit":7,"dest_path":"d"})"},
      {R"({"path":"a","filter":null,"limit":null})", R"({"path":"a","filter":null,"limit":null,"dest_path":null})"},
      {R"({"path":"a","unknown":[1,2]})", R"({"path":"a","filter":null,"limit":null,"dest_path":null})"},
      {R"({"path":"","limit":0})", R"({"path":"","filter":null,"limit":0,"dest_path":null})"},
      {R"({"path":"a","limit":18446744073709551615})",
       R"({"path":"a","filter":null,"limit":18446744073709551615,"dest_path":null})"},
      // missing, in any form of argument object
      {"", missing_path},
      {" \n\t ", missing_path},
      {"{}", missing_path},
      {"[\"a\"]", missing_path},
      {"\"a\"", missing_path},
      {"null", missing_path},
      {R"({"filter":"f"})", missing_path},
      // wrong kind
      {R"({"path":null})", err("path", "invalid type: null, expected a string")},
      {R"({"path":5})", err("path", "invalid type: integer `5`, expected a string")},
      {R"({"path":["a"]})", err("path", "invalid type: sequence, expected a string")},
      {R"({"path":"a","filter":true})", err("filter", "invalid type: boolean `true`, expected a string")},
      {R"({"path":"a","filter":{}})", err("filter", "invalid type: map, expected a string")},
      {R"({"path":"a","limit":-1})", err("limit", "invalid value: integer `-1`, expected a non-negative integer")},
      {R"({"path":"a","limit":1.5})",
       err("limit", "invalid type: floating point `1.5`, expected a non-negative integer")},
      {R"({"path":"a","limit":"5"})", err("limit", "invalid type: string \"5\", expected a non-negative integer")},
      {R"({"path":"a","limit":18446744073709551616})",
       err("limit", "invalid type: floating point `1.8446744073709552e+19`, expected a non-negative integer")},
      // the first failure in table order answers
      {R"({"limit":-1,"path":5})", err("path", "invalid type: integer `5`, expected a string")},
      {R"({"path":"a","dest_path":1,"limit":-1})",
       err("limit", "invalid value: integer `-1`, expected a non-negative integer")},
      // a key given twice inside an argument refuses that argument only
      {R"({"path":"a","path":"b"})", err("path", "duplicate field `path`")},
      {R"({"path":"a","limit":{"k":1,"k":2}})", err("limit", "duplicate field `k`")},
      {R"({"path":"a","other":1,"other":2})", R"({"path":"a","filter":null,"limit":null,"dest_path":null})"},
      {R"({"path":"a","other":{"k":1,"k":2}})", R"({"path":"a","filter":null,"limit":null,"dest_path":null})"},
      // a NUL would cut a path short; other texts may hold one
      {R"({"path":"a\u0000b"})", err("path", "path contains a NUL byte")},
      {R"({"path":"a","dest_path":"\u0000"})", err("dest_path", "path contains a NUL byte")},
      {R"({"path":"a","filter":"x\u0000y"})", "{\"path\":\"a\",\"filter\":\"x\\u0000y\",\"limit\":null,\"dest_path\":null}"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(kList, c.args), c.expected) << c.args;
}

TEST(CommandArgs, DecodesRecordsWithAndWithoutAReader) {
  auto err = [](const std::string& reason) {
    return "err:invalid args `input` for command `save_thing`: " + reason;
  };
  struct ReaderCase {
    const char* args;
    bool with_reader;
    std::string expected;
  };
  // With a reader, unknown fields are dropped, absent nullable ones become null and the declared
  // order is used. Without one, a map or sequence passes through whole, with map keys sorted:
  // `{"b":1,"a":[2]}` comes back as `{"a":[2],"b":1}`.
  const std::vector<ReaderCase> cases = {
      {R"({"input":{"name":"x"}})", true, R"({"input":{"name":"x","size":null}})"},
      {R"({"input":{"size":3,"name":"x","more":1}})", true, R"({"input":{"name":"x","size":3}})"},
      {R"({"input":["x",3]})", true, R"({"input":{"name":"x","size":3}})"},
      {R"({"input":{}})", true, err("missing field `name`")},
      {R"({"input":{"name":"x","name":"y"}})", true, err("duplicate field `name`")},
      {R"({"input":{"name":"x","size":-2}})", true,
       err("invalid value: integer `-2`, expected a non-negative integer")},
      {"{}", true, err("command save_thing missing required key input")},
      {R"({"input":{"b":1,"a":[2]}})", false, R"({"input":{"a":[2],"b":1}})"},
      {R"({"input":[1,"two"]})", false, R"({"input":[1,"two"]})"},
      {R"({"input":"x"})", false, err("invalid type: string \"x\", expected a map or a sequence")},
      {R"({"input":null})", false, err("invalid type: null, expected a map or a sequence")},
      {R"({"input":3})", false, err("invalid type: integer `3`, expected a map or a sequence")},
      {"{}", false, err("command save_thing missing required key input")},
  };
  for (const auto& c : cases) {
    // An empty RecordReader is what marks the argument as having no reader.
    EXPECT_EQ(decode(save_thing(c.with_reader ? thing_reader() : RecordReader{}), c.args), c.expected)
        << c.args << (c.with_reader ? " (reader)" : " (no reader)");
  }
}

TEST(CommandArgs, UnreadableArgumentTextIsRefusedByTheParser) {
  // The last text is well-formed JSON apart from the byte 0xFF, which can't occur in UTF-8, so bad
  // encoding is refused at parsing too.
  const std::vector<std::string> texts = {"{", R"({"path":})", R"({"path":"a"} x)", "{'path':'a'}", "{\"path\":\"a\xff\"}"};
  for (const auto& text : texts) {
    auto raw = parse_raw_args(text);
    ASSERT_FALSE(raw) << text;
    // Only the start is compared, because the rest of the message depends on where and how each
    // text breaks.
    EXPECT_TRUE(raw.error().starts_with("syntax error while parsing") ||
                raw.error().starts_with("parse error at line 1"))
        << text << ": " << raw.error();
  }
}

TEST(CommandArgs, NestingDeeperThanTheLimitIsRefused) {
  // The argument object around the brackets is not counted in `levels`: 128 gives 128 arrays
  // inside one object.
  auto nested = [](int levels) {
    return R"({"input":)" + std::string(static_cast<std::size_t>(levels), '[') +
           std::string(static_cast<std::size_t>(levels), ']') + "}";
  };
  EXPECT_TRUE(parse_raw_args(nested(128))) << "128 levels inside the argument object";
  auto deep = parse_raw_args(nested(129));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "recursion limit exceeded");
  // Far beyond the limit the answer must still be the same error, which shows that depth is
  // stopped during reading and does not use up the stack.
  auto far_too_deep = parse_raw_args(nested(100000));
  ASSERT_FALSE(far_too_deep);
  EXPECT_EQ(far_too_deep.error(), "recursion limit exceeded");
}

TEST(CommandArgs, AccessorsAnswerTheDecodedValuesAndRefuseOthers) {
  auto raw = parse_raw_args(R"({"path":"p","limit":9})");
  ASSERT_TRUE(raw) << raw.error();
  auto args = decode_args(kList.name, kList.args, *raw);
  ASSERT_TRUE(args) << args.error();
  EXPECT_EQ(args->text("path"), "p");
  EXPECT_EQ(args->optional_text("filter"), std::nullopt);
  EXPECT_EQ(args->optional_count("limit"), 9u);
  // An absent argument is stored as null, and null answers nullopt for either kind, although
  // dest_path is declared as text. A value that is present must match the accessor, so the count
  // read of "path" below throws.
  EXPECT_EQ(args->optional_count("dest_path"), std::nullopt);
  // An undeclared name and a value of the wrong kind throw the same exception type.
  EXPECT_THROW((void)args->text("nope"), std::out_of_range);
  EXPECT_THROW((void)args->text("limit"), std::out_of_range);
  EXPECT_THROW((void)args->optional_text("limit"), std::out_of_range);
  EXPECT_THROW((void)args->optional_count("path"), std::out_of_range);
}

}  // namespace
