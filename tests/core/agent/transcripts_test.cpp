/*
 * Checks how conversations are saved, loaded, listed and deleted, with one file of JSON lines per
 * session id: a metadata line first, then one message per line. The tests build their input either
 * through save_transcript and transcript_text or byte by byte with test::write_all, then compare
 * what the readers return or what is left on disk. Faster ways of reading are held against slower
 * ones: the loader against the JSON reader, the JSON text against the loader, and a window read
 * from the file's end against a parse of the whole text. The fixture pins the time zone, and most
 * saves pass a fixed instant, so expected timestamps can stand in the tests as plain text.
 */
#include "tolm/agent/transcripts.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "file_size_limit.hpp"
#include "pinned_time_zone.hpp"
#include "test_support.hpp"
#include "transcript_lines.hpp"

namespace tolm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace std::string_literals;

// Tests use this path both to place hand-written files and to look at what the functions under
// test left behind.
fs::path transcripts_dir() { return test::home() / ".tolm" / "transcripts"; }

// Splits at line feeds and drops them; a carriage return stays in its line. A last line without a
// line feed counts, but nothing is added after a final one: "a\n\nb" gives "a", "" and "b", while
// "a\n" gives just "a".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// The error text of a failed result, or "" for a success.
template <class R>
std::string error_of(const R& result) {
  return result.has_value() ? std::string() : result.error();
}

// Fills in role and content and leaves the other fields at their defaults, so a test adds a name,
// images or tool calls afterwards where it needs them.
ChatMessage msg(std::string role, std::string content) {
  ChatMessage m;
  m.role = std::move(role);
  m.content = std::move(content);
  return m;
}

// Local time is pinned to a zone two and a half hours east of UTC, so offsets are visible.
class Transcripts : public ::testing::Test {
 protected:
  // 2026-03-04 05:06:07 UTC plus the given fraction.
  static TimePoint at(nanoseconds fraction = nanoseconds{0}) {
    // In the pinned zone this is 07:36:07 on the same day, the time the expected timestamps and
    // session ids show. A fraction of seconds{5} moves it to 07:36:12.
    return sys_days{year{2026} / 3 / 4} + hours{5} + minutes{6} + seconds{7} + fraction;
  }

 private:
  // POSIX zone strings count the offset westwards, so the minus sign here means east of UTC and
  // timestamps end in +02:30. As a member of the fixture it is in place before a test body runs.
  test::PinnedTimeZone zone_{"XYZ-02:30"};
};

TEST_F(Transcripts, SaveWritesMetadataLineThenOneMessagePerLine) {
  ChatMessage tool_reply = msg("tool", "line one\nline two");
  tool_reply.name = "read_file";
  // The keys are given out of order on purpose: the file must hold them sorted (mode, model,
  // project) after the three fixed keys.
  const json extra = {{"project", "/home/me/app"}, {"model", "qwen2.5-coder:7b"}, {"mode", "agent"}};
  ASSERT_TRUE(save_transcript("20260304_073607_ab12cd", {msg("user", "hi"), tool_reply}, extra, at()));

  const std::string text = test::read_all(transcripts_dir() / "20260304_073607_ab12cd.jsonl");
  // Compared byte for byte, so key order and the absence of spaces are part of the format. In the
  // raw strings \n is a backslash and an n: the line feed inside the tool reply is escaped, which
  // keeps the message on one line.
  EXPECT_EQ(text,
            R"({"type":"metadata","session_id":"20260304_073607_ab12cd","timestamp":"2026-03-04T07:36:07+02:30",)"
            R"("mode":"agent","model":"qwen2.5-coder:7b","project":"/home/me/app"})"
            "\n"
            R"({"role":"user","content":"hi"})"
            "\n"
            R"({"role":"tool","content":"line one\nline two","name":"read_file"})"
            "\n");
  struct stat st{};
  ASSERT_EQ(::stat(transcripts_dir().c_str(), &st), 0);
  // The mask drops the file type bits. What remains says that only the owner may enter, list or
  // change the folder.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(Transcripts, TimestampShowsOnlyTheNeededFractionDigits) {
  struct Case {
    nanoseconds fraction;
    const char* timestamp;
  };
  // The fraction is written with 0, 3, 6 or 9 digits, whichever is the shortest that loses
  // nothing. 12500 microseconds are 12.5 milliseconds, which three digits cannot hold, so six are
  // used: .012500.
  const Case cases[] = {
      {nanoseconds{0}, "2026-03-04T07:36:07+02:30"},
      {milliseconds{250}, "2026-03-04T07:36:07.250+02:30"},
      {microseconds{12500}, "2026-03-04T07:36:07.012500+02:30"},
      {nanoseconds{1}, "2026-03-04T07:36:07.000000001+02:30"},
  };
  for (const Case& c : cases) {
    // The same id is used on each pass, so each save replaces the file of the pass before.
    ASSERT_TRUE(save_transcript("s", {}, json::object(), at(c.fraction)));
    auto loaded = load_transcript("s");
    ASSERT_TRUE(loaded && loaded->metadata);
    EXPECT_EQ(loaded->metadata->timestamp, c.timestamp);
  }
}

TEST_F(Transcripts, RoundTripKeepsMessagesAndMetadata) {
  // An assistant message that has no text but calls a tool must come back with the call and its
  // arguments intact.
  ChatMessage call = msg("assistant", "");
  call.tool_calls.push_back(ToolCall{ToolFunction{"shell", json{{"command", "ls -l"}}}});
  ChatMessage picture = msg("user", "what is this? \xC3\xA9");
  picture.images = {"aGVsbG8=", "d29ybGQ="};
  // The last message ends in a tab, a letter and a CR LF pair. Written unescaped, the line feed
  // would split its line in two, so this also checks the escaping.
  const std::vector<ChatMessage> messages = {msg("system", "be brief"), picture, call, msg("assistant", "a\tb\r\n")};
  const json extra = {{"mode", "agent"}, {"model", "m"}, {"project", "/p"}, {"nested", {{"z", 1}, {"a", {1, 2}}}}};
  ASSERT_TRUE(save_transcript("one", messages, extra, at()));

  auto loaded = load_transcript("one");
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(loaded->messages, messages);
  ASSERT_TRUE(loaded->metadata);
  EXPECT_EQ(loaded->metadata->session_id, "one");
  // Equality shows two things: nested values survive, and the fixed keys type, session_id and
  // timestamp are not handed back among the extra ones.
  EXPECT_EQ(loaded->metadata->extra, extra);
}

TEST_F(Transcripts, ExtraKeysNamedLikeFixedKeysDoNotOverrideThem) {
  // The two clashing keys are dropped from extra rather than written twice; model does not clash
  // and is kept.
  ASSERT_TRUE(save_transcript("s1", {}, json{{"type", "chat"}, {"session_id", "other"}, {"model", "m"}}, at()));
  EXPECT_EQ(lines_of(test::read_all(transcripts_dir() / "s1.jsonl")),
            std::vector<std::string>{
                R"({"type":"metadata","session_id":"s1","timestamp":"2026-03-04T07:36:07+02:30","model":"m"})"});
}

TEST_F(Transcripts, SavingAgainReplacesTheWholeFile) {
  ASSERT_TRUE(save_transcript("s", {msg("user", "a"), msg("assistant", "b"), msg("user", "c")}, json::object(), at()));
  // The second save is shorter than the first, so leftovers of the old messages would show if the
  // file were overwritten in place without being cut.
  ASSERT_TRUE(save_transcript("s", {msg("user", "x")}, json::object(), at(seconds{5})));
  auto loaded = load_transcript("s");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->messages, std::vector<ChatMessage>{msg("user", "x")});
  EXPECT_EQ(loaded->metadata->timestamp, "2026-03-04T07:36:12+02:30");

  // Saves with the default metadata and time. The count of 7 in the listing must come from the new
  // file, not from an earlier save.
  ASSERT_TRUE(save_transcript("s", std::vector<ChatMessage>(7, msg("user", "y"))));
  auto listed = list_transcripts(50);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->at(0).message_count, 7u);
  // No temporary file is left beside the transcript.
  EXPECT_EQ(std::distance(fs::directory_iterator(transcripts_dir()), fs::directory_iterator()), 1);
}

TEST_F(Transcripts, LoadSkipsBrokenLinesAndKeepsTheRest) {
  // Five lines yield no message: plain text, an object without a role, blanks, an unclosed array
  // and a bare number. The two good ones are kept in order, even with blanks around the object and
  // with a key the message does not know.
  test::write_all(transcripts_dir() / "broken.jsonl",
                  R"({"type":"metadata","session_id":"broken","timestamp":"t"})"
                  "\n"
                  "not json at all\n"
                  R"({"content":"no role"})"
                  "\n"
                  "   \n"
                  R"({"role":"user","content":"kept 1"})"
                  "\n"
                  "[1,2\n"
                  R"(  {"role":"assistant","content":"kept 2","extra":true}  )"
                  "\n"
                  R"(42)"
                  "\n");
  auto loaded = load_transcript("broken");
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(loaded->messages, (std::vector<ChatMessage>{msg("user", "kept 1"), msg("assistant", "kept 2")}));
  ASSERT_TRUE(loaded->metadata);
  EXPECT_EQ(loaded->metadata->timestamp, "t");
}

// A later metadata line takes the place of the earlier one as a whole. If it is incomplete or has
// a wrong type, the result is no metadata at all, not a fall back to the first line.
TEST_F(Transcripts, LaterMetadataLineReplacesEarlierOne) {
  struct Case {
    const char* name;
    std::string second_line;
    // The timestamp expected after loading; nullopt means that no metadata is expected.
    std::optional<std::string> timestamp;
  };
  const Case cases[] = {
      {"complete second line", R"({"type":"metadata","session_id":"m","timestamp":"second"})", "second"},
      {"second line lacks timestamp", R"({"type":"metadata","session_id":"m"})", std::nullopt},
      {"second line with a number as session id", R"({"type":"metadata","session_id":5,"timestamp":"x"})",
       std::nullopt},
  };
  for (const Case& c : cases) {
    test::write_all(transcripts_dir() / "m.jsonl",
                    R"({"type":"metadata","session_id":"m","timestamp":"first","model":"a"})"
                    "\n" +
                        c.second_line + "\n" + R"({"role":"user","content":"u"})" + "\n");
    auto loaded = load_transcript("m");
    ASSERT_TRUE(loaded.has_value()) << c.name;
    EXPECT_EQ(loaded->metadata.has_value(), c.timestamp.has_value()) << c.name;
    if (loaded->metadata && c.timestamp) {
      EXPECT_EQ(loaded->metadata->timestamp, *c.timestamp) << c.name;
    }
    // The message is read whatever became of the metadata line above it.
    EXPECT_EQ(loaded->messages.size(), 1u) << c.name;
  }
}

TEST_F(Transcripts, MissingTranscriptLoadsEmptyWithoutError) {
  auto loaded = load_transcript("20260101_000000_abcdef");
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_FALSE(loaded->metadata);
  EXPECT_TRUE(loaded->messages.empty());
  // Loading must not create the folder as a side effect.
  EXPECT_FALSE(fs::exists(transcripts_dir()));
}

TEST_F(Transcripts, EveryMessageLineLoadsAsTheJsonReaderReadsIt) {
  // Lines in and near the form save_transcript writes; the loader reads the written form without a
  // JSON tree, and must agree with the JSON reader on all of them.
  const std::vector<std::string> lines = test::message_line_variants();
  for (const std::string& line : lines) {
    // The reference answer: it stays empty if the line is not JSON, or is JSON but not a message.
    std::optional<ChatMessage> expected;
    if (auto value = parse_json(line)) {
      if (auto m = chat_message_from_json(*value)) expected = std::move(*m);
    }
    auto loaded = parse_transcript_text(line + "\n");
    // A line that cannot be read as a message is skipped; it does not fail the load.
    ASSERT_TRUE(loaded.has_value()) << line;
    ASSERT_EQ(loaded->messages.size(), expected ? 1u : 0u) << line;
    if (expected) {
      EXPECT_EQ(loaded->messages[0], *expected) << line;
    }
  }
}

// The loaded messages in canonical form: what the JSON text of a transcript must hold.
std::string canonical_text(const std::vector<ChatMessage>& messages) {
  ordered_json out = ordered_json::array();
  for (const auto& m : messages) out.push_back(to_ordered_json(m));
  return dump_compact(out);
}

// The JSON text's messages parsed and written again, so that two texts of one value compare equal.
std::string reparsed(const TranscriptJson& read) {
  auto parsed = parse_ordered_json(read.messages);
  // Text that does not parse comes back with a prefix, so the comparison fails and shows the
  // offending text instead of ending the test here.
  return parsed ? dump_compact(*parsed) : "not JSON: " + read.messages;
}

TEST_F(Transcripts, JsonTextHoldsEveryMessageAsTheLoaderReadsIt) {
  const auto lines = test::message_line_variants();
  // One line at a time first, so a difference names the line that caused it.
  for (const std::string& line : lines) {
    auto loaded = parse_transcript_text(line + "\n");
    auto read = parse_transcript_json(line + "\n");
    ASSERT_TRUE(loaded && read) << line;
    EXPECT_EQ(reparsed(*read), canonical_text(loaded->messages)) << line;
  }

  // All of them in one file, between metadata lines (the last complete one counts), blank lines and
  // blanks around lines.
  std::string file = R"({"type":"metadata","session_id":"s","timestamp":"t1","model":"m","other":[1]})" "\n\n";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    file += (i % 3 == 0 ? "  " : "") + lines[i] + (i % 2 == 0 ? " \r\n" : "\n");
    // Placed in the middle, this metadata line replaces the first one, although messages already
    // came before it. It has a project but no model, so a mix of the two lines would show up in
    // the comparison below.
    if (i == lines.size() / 2) file += R"({"type":"metadata","session_id":"s","timestamp":"t2","project":"/p"})" "\n";
  }
  file += lines[0];  // no line feed after the last line
  auto loaded = parse_transcript_text(file);
  auto read = parse_transcript_json(file);
  ASSERT_TRUE(loaded && read);
  EXPECT_EQ(reparsed(*read), canonical_text(loaded->messages));
  ASSERT_TRUE(read->metadata);
  EXPECT_EQ(read->metadata, loaded->metadata);

  // The loader's failures, with its texts.
  EXPECT_EQ(error_of(parse_transcript_json("{\"role\":\"user\",\"content\":\"\xC3\"}\n")),
            "stream did not contain valid UTF-8");
  EXPECT_EQ(error_of(load_transcript_json("a/b")), error_of(load_transcript("a/b")));
  // A folder with a transcript's name exists but cannot be read as a file. That is an error,
  // unlike the missing file below, which loads as an empty array.
  fs::create_directories(transcripts_dir() / "dir.jsonl");
  EXPECT_EQ(error_of(load_transcript_json("dir")), error_of(load_transcript("dir")));
  EXPECT_NE(error_of(load_transcript_json("dir")), "");
  auto missing = load_transcript_json("never");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->metadata);
  EXPECT_EQ(missing->messages, "[]");
}

// A window is read from the first line and backwards from the end; its answer is the one a whole read
// gives, for files as a save writes them (line feeds at the edges of the reader's blocks, lines longer
// than a block, no line feed at the end) and for any other form, which is read whole. The lines before
// the window and the one line checked before it are not looked at: one that is not UTF-8, or a later
// metadata line there, is not seen.
TEST_F(Transcripts, WindowFromTheEndAnswersWhatAWholeReadAnswers) {
  ChatMessage call = msg("assistant", "");
  call.tool_calls.push_back(ToolCall{ToolFunction{"edit", json{{"path", "a\"b"}, {"n", 1}}}});
  std::vector<ChatMessage> messages;
  // Messages 2 and 7 are tool calls; the others alternate between user and assistant and carry
  // their index in the text, so a window that is off by one shows.
  for (int i = 0; i < 12; ++i) messages.push_back(i % 5 == 2 ? call : msg(i % 2 ? "assistant" : "user", "m" + std::to_string(i)));
  const std::string saved = transcript_text("t", messages, json{{"model", "m"}}, at());
  // The saved text is cut into its metadata line and the twelve message lines, so that other lines
  // can be put between the two.
  const std::string meta = lines_of(saved)[0] + "\n";
  const std::string body = saved.substr(meta.size());
  std::string variants = meta;
  for (const std::string& line : test::message_line_variants()) variants += line + "\n";
  // A line feed at, just before or just after the start of the reader's last block (64 KiB from the end).
  auto line_feed_near_block_edge = [&](int delta, std::string first = R"({"role":"user","content":"first"})") {
    // The filler line with its line feed is 65535 - delta bytes long together with body, so the
    // line feed after first lies 65536 - delta bytes from the end. With delta 0 it is the first
    // byte of the last 64 KiB, with 1 the byte after that, with -1 the byte before. A delta of -1
    // wraps in the cast, and the unsigned subtraction wraps back to 65535 - body.size(). The body
    // has to stay well below 64 KiB for the filler to have a positive length.
    const std::size_t filler = 65534 - static_cast<std::size_t>(delta) - body.size();
    const std::string prefix = R"({"role":"tool","content":")";
    return meta + first + "\n" + prefix + std::string(filler - prefix.size() - 2, 'p') + "\"}\n" + body;
  };

  // Starts with forms a save writes, among them lines of 300 KiB that cover several blocks. Then
  // come forms it does not write: cut-off objects, blank lines, content before role, metadata that
  // is missing or lacks a timestamp, and an empty file.
  const std::vector<std::string> files = {
      saved,
      saved.substr(0, saved.size() - 1),  // no line feed at the end
      meta + R"({"role":"tool","content":")" + std::string(300 * 1024, 'y') + "\"}\n" + body +
          R"({"role":"user","content":")" + std::string(300 * 1024, 'z') + "\"}\n",
      line_feed_near_block_edge(-1),
      line_feed_near_block_edge(0),
      line_feed_near_block_edge(1),
      saved + "{\"role\"\n",
      saved + "\n",
      meta + "\n" + body,
      saved + R"({"role":"user","content":"broken")" "\n",
      saved + R"({"content":"other order","role":"user"})" "\n",
      meta + R"({"content":"other order","role":"user"})" "\n" + body,
      variants,
      meta,
      lines_of(saved)[0],
      body,  // no metadata line
      R"({"type":"metadata","session_id":"t"})" "\n" + body,
      "",
  };
  // Covers no limit, an empty window, windows within the list, up to its edge and beyond it.
  // SIZE_MAX for both values makes their plain sum overflow, which must not change the answer.
  const std::vector<std::optional<std::size_t>> counts = {std::nullopt, 0, 1, 3, 11, 1000, SIZE_MAX};
  for (const std::string& file : files) {
    test::write_all(transcripts_dir() / "t.jsonl", file);
    for (auto before_last : counts) {
      for (auto last : counts) {
        // With neither value set there is no window to test.
        if (!before_last && !last) continue;
        const MessageWindow window{.before_last = before_last, .last = last};
        // Names the failing case: 99 stands for an absent value, as it is not among the counts,
        // and the file is cut to 300 characters because some are hundreds of kilobytes long.
        const std::string where = std::to_string(before_last.value_or(99)) + " " + std::to_string(last.value_or(99)) +
                                  " " + file.substr(0, 300);
        auto read = load_transcript_json("t", window);
        // The reference takes the same window from the complete text in memory, while the call
        // above reads the file.
        auto whole = parse_transcript_json(file, window);
        ASSERT_TRUE(read && whole) << where;
        EXPECT_EQ(read->messages, whole->messages) << where;
        EXPECT_EQ(read->from_end, whole->from_end) << where;
        EXPECT_EQ(read->more_before, whole->more_before) << where;
        EXPECT_EQ(read->metadata, whole->metadata) << where;
      }
    }
  }

  // Those files read by their line feeds, not whole: a line before the line checked is not looked at.
  for (int delta : {-1, 0, 1}) {
    const std::string good = line_feed_near_block_edge(delta);
    // The file differs from good in its first message alone, which now holds a byte that is not
    // UTF-8. A window of 12 covers body, and the line checked before it is the filler, so the load
    // succeeds only if the first message is left unread. The reference must use good, since
    // parsing the changed text whole would fail.
    test::write_all(transcripts_dir() / "t.jsonl", line_feed_near_block_edge(delta, "{\"role\":\"user\",\"content\":\"\xFF\"}"));
    auto read = load_transcript_json("t", MessageWindow{.last = 12});
    auto whole = parse_transcript_json(good, MessageWindow{.last = 12});
    ASSERT_TRUE(read && whole) << delta << " " << error_of(read);
    EXPECT_EQ(read->messages, whole->messages) << delta;
    EXPECT_EQ(read->from_end, 12u) << delta;
    // The filler line is a message and lies before the window.
    EXPECT_TRUE(read->more_before) << delta;
  }

  // The window counted against the whole list: 12 messages, skip the last 4, give 3.
  auto all = parse_transcript_json(saved);
  auto slice = parse_transcript_json(saved, MessageWindow{.before_last = 4, .last = 3});
  ASSERT_TRUE(all && slice);
  EXPECT_EQ(slice->messages, "[" + lines_of(saved)[6] + "," + lines_of(saved)[7] + "," + lines_of(saved)[8] + "]");
  // Counted from the end to the window's first message: 4 skipped plus 3 given. Messages 0 to 4
  // are still to come, hence more_before.
  EXPECT_EQ(slice->from_end, 7u);
  EXPECT_TRUE(slice->more_before);

  // Bytes that are not UTF-8 fail the load where they are read, and only there.
  const std::string bad = "{\"role\":\"user\",\"content\":\"\xFF\"}\n";
  test::write_all(transcripts_dir() / "t.jsonl", saved + bad);
  EXPECT_EQ(error_of(load_transcript_json("t", MessageWindow{.last = 1})), "stream did not contain valid UTF-8");
  // The bad line is outside this window, but reading backwards has to pass over it to count it, so
  // the load still fails.
  EXPECT_EQ(error_of(load_transcript_json("t", MessageWindow{.before_last = 1, .last = 1})),
            "stream did not contain valid UTF-8");
  test::write_all(transcripts_dir() / "t.jsonl", meta + bad + body);
  auto tail = load_transcript_json("t", MessageWindow{.last = 2});
  ASSERT_TRUE(tail) << tail.error();
  EXPECT_EQ(tail->from_end, 2u);
  EXPECT_TRUE(tail->more_before);
  // Messages 10 and 11. The bad line is far before them and is not reached.
  EXPECT_EQ(tail->messages, "[" + lines_of(saved)[11] + "," + lines_of(saved)[12] + "]");
  // The line before the window is checked too: it tells whether a message comes before.
  EXPECT_EQ(error_of(load_transcript_json("t", MessageWindow{.before_last = 11, .last = 1})),
            "stream did not contain valid UTF-8");

  // A later metadata line is seen once the window reaches it.
  test::write_all(transcripts_dir() / "t.jsonl",
                  meta + R"({"type":"metadata","session_id":"t","timestamp":"later"})" "\n" + body);
  auto near = load_transcript_json("t", MessageWindow{.last = 3});
  auto reaching = load_transcript_json("t", MessageWindow{.last = 12});
  ASSERT_TRUE(near && reaching);
  // The last three messages do not lead the reader to the later metadata line, so the answer
  // carries what the file's first line says.
  EXPECT_EQ(near->metadata->timestamp, rfc3339_local(at()));
  EXPECT_EQ(reaching->metadata->timestamp, "later");
  // The line before the twelve messages is metadata, not a message, so nothing comes before the
  // window.
  EXPECT_FALSE(reaching->more_before);
}

TEST_F(Transcripts, JsonTextPassesSavedLinesOnAsTheyStand) {
  // Escapes, text beyond ASCII, tool calls with nested arguments, names and images: each saved line
  // goes into the array as it stands, with no value built and written again.
  ChatMessage call = msg("assistant", "");
  const json arguments = {{"path", "a\"b"}, {"n", 1.5}, {"list", {1, "x", nullptr}}};
  call.tool_calls.push_back(ToolCall{ToolFunction{"edit", arguments}});
  call.tool_calls.push_back(ToolCall{ToolFunction{"ls", json::object()}});
  // A line feed, a tab and a control character, which JSON must escape, next to characters of two
  // and four bytes in UTF-8.
  ChatMessage result = msg("tool", "line\n\ttab \x01 caf\xC3\xA9 \xF0\x9F\x98\x80");
  result.name = "edit";
  ChatMessage picture = msg("user", "see");
  picture.images = {"aGk=", "eQ=="};
  const std::vector<ChatMessage> messages = {msg("user", "hi \"there\" \\ /"), call, result, picture};
  const std::string text = transcript_text("s", messages, json{{"model", "m"}}, at());
  auto read = parse_transcript_json(text);
  ASSERT_TRUE(read) << read.error();
  auto lines = lines_of(text);
  std::string expected = "[";
  // Starts at 1 to leave out the metadata line; the expected array is the remaining lines joined
  // by commas, byte for byte.
  for (std::size_t i = 1; i < lines.size(); ++i) expected += (i > 1 ? "," : "") + lines[i];
  EXPECT_EQ(read->messages, expected + "]");
}

TEST_F(Transcripts, FileThatIsNotUtf8FailsTheLoad) {
  // The last line would be a proper message but for the byte FF. The load fails as a whole, and
  // the good metadata line is not returned either.
  test::write_all(transcripts_dir() / "bad.jsonl",
                  R"({"type":"metadata","session_id":"bad","timestamp":"t"})"
                  "\n"
                  "{\"role\":\"user\",\"content\":\"\xFF\"}\n");
  auto loaded = load_transcript("bad");
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error(), "stream did not contain valid UTF-8");
}

TEST_F(Transcripts, ListingIsNewestFirstAndHonoursTheLimit) {
  // Saved out of order and with the same timestamp, so the order can come neither from the time of
  // saving nor from the metadata. The listing sorts by id, descending: the two ids of the same
  // second are told apart by their suffix, where b comes after 0.
  const std::vector<std::string> ids = {"20250101_120000_aaaaaa", "20260101_090000_bbbbbb", "20251231_235959_cccccc",
                                        "20260101_090000_000001"};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // Each file differs in message count, model and project, so an entry filled from the wrong
    // file is noticed. The id at index 1 has two messages, m1 and /p1.
    ASSERT_TRUE(save_transcript(ids[i], std::vector<ChatMessage>(i + 1, msg("user", "q")),
                                json{{"model", "m" + std::to_string(i)}, {"project", "/p" + std::to_string(i)}}, at()));
  }
  auto all = list_transcripts(50);
  ASSERT_TRUE(all.has_value()) << all.error();
  std::vector<std::string> order;
  for (const auto& e : *all) order.push_back(e.session_id);
  EXPECT_EQ(order, (std::vector<std::string>{"20260101_090000_bbbbbb", "20260101_090000_000001",
                                             "20251231_235959_cccccc", "20250101_120000_aaaaaa"}));
  EXPECT_EQ(all->at(0), (TranscriptEntry{"20260101_090000_bbbbbb", "2026-03-04T07:36:07+02:30", "m1", "/p1", 2}));

  for (std::size_t limit : {0u, 1u, 3u, 4u, 9u}) {
    auto some = list_transcripts(limit);
    ASSERT_TRUE(some.has_value());
    // A limit cuts the full listing short and a limit above 4 adds nothing; the entries that
    // remain are the same ones in the same order.
    ASSERT_EQ(some->size(), std::min<std::size_t>(limit, 4)) << limit;
    for (std::size_t i = 0; i < some->size(); ++i) EXPECT_EQ(some->at(i), all->at(i));
  }
}

TEST_F(Transcripts, ListingTakesWhatTheFilesHold) {
  // Five lines, of which one is blank and one is not UTF-8. The listing counts the lines after the
  // first without reading them as messages, hence 4, and a first line that is no metadata leaves
  // the text fields empty.
  test::write_all(transcripts_dir() / "x.jsonl", R"({"role":"user","content":"first"})"
                                                 "\nsecond\n\n\xFF\xFE not utf-8\nlast without line feed");
  test::write_all(transcripts_dir() / "only-meta.jsonl",
                  R"({"type":"metadata","session_id":"s","timestamp":"t","model":7,"project":"/q"})");
  test::write_all(transcripts_dir() / "blank-end.jsonl",
                  R"({"type":"metadata","session_id":"s","timestamp":"t"})"
                  "\n"
                  R"({"role":"user","content":"u"})"
                  "\n\n");
  test::write_all(transcripts_dir() / "empty.jsonl", "");
  // This file and the next three must not be listed: another extension, the extension in capitals,
  // no name before the extension, and a folder.
  test::write_all(transcripts_dir() / "notes.txt", "{}\n");
  test::write_all(transcripts_dir() / "upper.JSONL", "{}\n");
  test::write_all(transcripts_dir() / ".jsonl", "{}\n");
  fs::create_directories(transcripts_dir() / "folder.jsonl");

  auto listed = list_transcripts(50);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  // The ids come from the file names, although two of the files say "s" in their metadata. A model
  // that is a number is shown as empty text, without harm to the other fields.
  EXPECT_EQ(*listed, (std::vector<TranscriptEntry>{
                         {"x", "", "", "", 4},
                         {"only-meta", "t", "", "/q", 0},
                         {"empty", "", "", "", 0},
                         {"blank-end", "t", "", "", 2},
                     }));
  // The blank line counts in the listing but is no message when loaded.
  auto loaded = load_transcript("blank-end");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->messages.size(), 1u);
}

TEST_F(Transcripts, AFirstLineThatIsNotUtf8IsListedWithReplacementCharacters) {
  test::write_all(transcripts_dir() / "a.jsonl", "{\"type\":\"metadata\",\"session_id\":\"a\",\"timestamp\":\"t\","
                                                 "\"project\":\"/p\xC3\x28\"}\n{}\n");
  test::write_all(transcripts_dir() / "b.jsonl", "{}\n");
  auto listed = list_transcripts(50);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  // C3 cannot be followed by 28, so C3 becomes the replacement character (EF BF BD) and 28 stays
  // as the parenthesis it is. The listing goes on where a load would fail.
  EXPECT_EQ(*listed, (std::vector<TranscriptEntry>{{"b", "", "", "", 0}, {"a", "t", "", "/p\xEF\xBF\xBD(", 1}}));
}

TEST_F(Transcripts, ListingWithoutFolderIsEmpty) {
  auto listed = list_transcripts(50);
  ASSERT_TRUE(listed.has_value());
  EXPECT_TRUE(listed->empty());
}

TEST_F(Transcripts, FilesThatCannotBeReadAreLeftOutOfTheListing) {
  fs::create_directories(transcripts_dir());
  // A link to itself cannot be opened, whoever runs the test; a FIFO would block a reader for good.
  fs::create_symlink("loop.jsonl", transcripts_dir() / "loop.jsonl");
  fs::create_symlink("missing", transcripts_dir() / "dangling.jsonl");
  ASSERT_EQ(::mkfifo((transcripts_dir() / "fifo.jsonl").c_str(), 0600), 0);
  ASSERT_TRUE(save_transcript("kept", {msg("user", "q")}, json::object(), at()));
  // A link that leads to a readable regular file is listed under its own name.
  fs::create_symlink("kept.jsonl", transcripts_dir() / "alias.jsonl");

  auto listed = list_transcripts(50);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  std::vector<std::string> ids;
  for (const auto& e : *listed) ids.push_back(e.session_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"kept", "alias"}));
  // Left-out files do not take places of the limit.
  auto one = list_transcripts(1);
  ASSERT_TRUE(one.has_value());
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(one->at(0).session_id, "kept");

  auto loaded = load_transcript("loop");
  EXPECT_TRUE(loaded.has_value() && loaded->messages.empty()) << "a file whose status cannot be read loads as empty";
}

TEST_F(Transcripts, HeadsCarryTheFirstUserMessageAsLoadingWouldFindIt) {
  const std::string meta = R"({"type":"metadata","session_id":"s","timestamp":"t"})";
  // At 300 KiB this line is far longer than one read of the file.
  const std::string long_tool = R"({"role":"tool","content":")" + std::string(300 * 1024, 'x') + R"("})";
  struct Case {
    std::string text;
    std::optional<std::string> first_user;
  };
  const std::vector<Case> cases = {
      {meta + "\n" + R"({"role":"user","content":"hi\nthere"})" + "\n" + R"({"role":"user","content":"later"})" + "\n",
       "hi\nthere"},
      // No metadata line: the first line may be the message itself.
      {R"({"role":"user","content":"first"})", "first"},
      {meta + "\n" + R"({"role":"assistant","content":"user"})" + "\n  \n" + R"(["user","as an array"])" + "\n",
       "as an array"},
      {R"({"type":"metadata","role":"user","content":"not a message"})" "\n" R"({"role":"\u0075ser","content":"escaped"})",
       "escaped"},
      {meta + "\n" + R"({"role":"User","content":"x"})" + "\nnot json user\n", std::nullopt},
      // A message line that spans several reads.
      {meta + "\n" + long_tool + "\n" + R"({"role":"user","content":"after a long line"})" + "\n", "after a long line"},
      // Bytes that are not UTF-8 up to the end of that message hide it; later ones are never looked at.
      {meta + "\n" + R"({"role":"user","content":"hello"})" + "\n\xff\n", "hello"},
      {meta + "\n\xff\n" + R"({"role":"user","content":"hello"})" + "\n", std::nullopt},
      {meta + "\n" + R"({"role":"user","content":"he\xffllo"})" + "\n", std::nullopt},
      {meta + "\n" + long_tool + "\xE2\x82\xAC\n" + R"({"role":"user","content":"euro"})", "euro"},
      {meta + "\n" + std::string(128 * 1024 - 2 - meta.size(), ' ') + "\xE2\x82\xAC\n" + R"({"role":"user","content":"cut"})", "cut"},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    // Removes the file of the previous case, so the listing has exactly one entry.
    fs::remove_all(transcripts_dir());
    test::write_all(transcripts_dir() / "s.jsonl", c.text);
    auto heads = list_transcript_heads(50);
    ASSERT_TRUE(heads.has_value()) << heads.error();
    ASSERT_EQ(heads->size(), 1u);
    EXPECT_EQ(heads->at(0).first_user_content, c.first_user) << c.text.substr(0, 200);
    auto listed = list_transcripts(50);
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(heads->at(0).entry, listed->at(0));
    // The same first message as a whole load finds, where the whole file loads.
    auto loaded = load_transcript("s");
    // The cases with a byte FF fail a whole load, even where the head is found before that byte,
    // so they have nothing to compare with.
    if (!loaded) continue;
    std::optional<std::string> expected;
    for (const auto& m : loaded->messages)
      if (m.role == "user") {
        expected = m.content;
        break;
      }
    EXPECT_EQ(heads->at(0).first_user_content, expected) << c.text.substr(0, 200);
  }
}

using test::FileSizeLimit;

TEST_F(Transcripts, FailedSaveLeavesThePreviousTranscriptWhole) {
  ASSERT_TRUE(save_transcript("keep", {msg("user", "old")}, json::object(), at()));
  const std::string before = test::read_all(transcripts_dir() / "keep.jsonl");
  Status saved;
  {
    // Leaves room for ten bytes more than the old file, while fifty messages take about 2500. The
    // save therefore fails while writing, not before it starts. The inner block ends the limit's
    // lifetime before the checks.
    FileSizeLimit limit(before.size() + 10);
    saved = save_transcript("keep", std::vector<ChatMessage>(50, msg("user", "a longer conversation")), json::object(), at());
  }
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "File too large (os error 27)");
  EXPECT_EQ(test::read_all(transcripts_dir() / "keep.jsonl"), before);
  // The failed save also cleans up: the old transcript is the one entry in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(transcripts_dir()), fs::directory_iterator()), 1);
}

TEST_F(Transcripts, SessionIdsThatAreNoPlainNameAreRefusedEverywhere) {
  struct Case {
    std::string id;
    std::string error;
  };
  // The last id needs the s suffix: a plain literal would end at the NUL and give "nul", which is
  // a valid id.
  const Case cases[] = {
      {"", "invalid session id: empty"},
      {"../escape", "invalid session id: contains \"/\""},
      {"/tmp/abs", "invalid session id: contains \"/\""},
      {"a/b", "invalid session id: contains \"/\""},
      {"nul\0byte"s, "invalid session id: contains a NUL byte"},
  };
  // A file just outside the transcripts folder that an escaping id would reach.
  test::write_all(test::home() / ".tolm" / "escape.jsonl", R"({"role":"user","content":"outside"})"
                                                          "\n");
  const std::string outside_before = test::read_all(test::home() / ".tolm" / "escape.jsonl");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // The check, the path and the three operations must give the same text, so no operation may
    // get to the disk with an id the check refuses.
    EXPECT_EQ(error_of(check_session_id(c.id)), c.error);
    EXPECT_EQ(error_of(transcript_path(c.id)), c.error);
    EXPECT_EQ(error_of(save_transcript(c.id, {msg("user", "x")})), c.error);
    EXPECT_EQ(error_of(load_transcript(c.id)), c.error);
    EXPECT_EQ(error_of(delete_transcript(c.id)), c.error);
  }
  EXPECT_EQ(test::read_all(test::home() / ".tolm" / "escape.jsonl"), outside_before);
  // The ids are refused before anything is created, even the folder.
  EXPECT_FALSE(fs::exists(transcripts_dir()));
  // Joining an absolute path to a folder with the path operator discards the folder, so "/tmp/abs"
  // would have ended up here.
  EXPECT_FALSE(fs::exists("/tmp/abs.jsonl"));
}

TEST_F(Transcripts, PlainNamesWithDotsStayInsideTheFolder) {
  // The extension makes even the dot names harmless: "." becomes "..jsonl" and ".." becomes
  // "...jsonl", both ordinary file names. Dots alone are therefore no reason to refuse an id.
  for (std::string id : {".", "..", "a..b", "x y"}) {
    auto path = transcript_path(id);
    ASSERT_TRUE(path.has_value()) << id;
    EXPECT_EQ(path->parent_path(), transcripts_dir()) << id;
    EXPECT_EQ(path->filename(), id + ".jsonl");
  }
}

TEST_F(Transcripts, DeleteRemovesTheFileAndAnswersWhetherThereWasOne) {
  ASSERT_TRUE(save_transcript("gone", {msg("user", "x")}));
  ASSERT_TRUE(save_transcript("stays", {msg("user", "y")}));
  // The result tells three outcomes apart: true for a file removed, false for none there, and an
  // error for a failure. Deleting twice is not an error.
  EXPECT_EQ(delete_transcript("gone"), Result<bool>(true));
  EXPECT_FALSE(fs::exists(transcripts_dir() / "gone.jsonl"));
  EXPECT_EQ(delete_transcript("gone"), Result<bool>(false));
  EXPECT_EQ(delete_transcript("never"), Result<bool>(false));
  auto listed = list_transcripts(50);
  ASSERT_TRUE(listed.has_value());
  // What a deletion leaves in the folder must not appear as a session.
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->at(0).session_id, "stays");
}

// A turn saves its conversation when it ends; a deletion made while it ran wins, also for a
// conversation that had no file yet.
TEST_F(Transcripts, ASessionDeletedStaysDeletedWhenItIsSavedAgain) {
  ASSERT_TRUE(save_transcript("stored", {msg("user", "x")}));
  ASSERT_TRUE(delete_transcript("stored").has_value());
  // No file exists for this id, yet the call succeeds and has to leave its mark all the same.
  ASSERT_TRUE(delete_transcript("unstored").has_value());
  for (std::string id : {"stored", "unstored"}) {
    auto saved = save_transcript(id, {msg("user", "x"), msg("assistant", "y")});
    EXPECT_EQ(error_of(saved), kDeletedTranscript) << id;
    EXPECT_FALSE(fs::exists(transcripts_dir() / (id + ".jsonl"))) << id;
  }
  // Other sessions are untouched.
  EXPECT_TRUE(save_transcript("other", {msg("user", "z")}));
  EXPECT_EQ(list_transcripts(50).value().size(), 1u);
}

// The mark a deletion leaves refuses saves for a day (longer than any turn), then goes: the next save
// of that id stores it again, and the next deletion sweeps the other old marks.
TEST_F(Transcripts, ADeletionIsForgottenAfterADay) {
  // Makes a deletion look 25 hours old by setting back the access and modification times of its
  // mark, one hour past the day it holds. A failed ASSERT inside the lambda leaves the lambda, not
  // the test.
  auto age_mark = [](const std::string& id) {
    const auto day_ago = ::time(nullptr) - 25 * 3600;
    const struct timespec times[2] = {{day_ago, 0}, {day_ago, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (transcripts_dir() / (id + ".deleted")).c_str(), times, 0), 0) << id;
  };
  for (std::string id : {"old", "swept", "recent"}) ASSERT_TRUE(delete_transcript(id).has_value());
  age_mark("old");
  age_mark("swept");
  EXPECT_TRUE(save_transcript("old", {msg("user", "again")}));
  // The save that finds the mark expired removes it as well as storing the transcript.
  EXPECT_FALSE(fs::exists(transcripts_dir() / "old.deleted"));
  EXPECT_EQ(error_of(save_transcript("recent", {msg("user", "x")})), kDeletedTranscript);

  // Deleting an unrelated id does the sweep: the aged mark goes, while the recent one stays and
  // keeps refusing saves.
  ASSERT_TRUE(delete_transcript("other").has_value());
  EXPECT_FALSE(fs::exists(transcripts_dir() / "swept.deleted"));
  EXPECT_TRUE(fs::exists(transcripts_dir() / "recent.deleted"));
  auto listed = list_transcripts(50);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->at(0).session_id, "old");
}

TEST_F(Transcripts, NewSessionIdIsLocalTimeAndSixHexDigits) {
  // 900 milliseconds must not round the time up: the id still says 073607.
  const std::string a = new_session_id(at(milliseconds{900}));
  const std::string b = new_session_id(at());
  EXPECT_TRUE(std::regex_match(a, std::regex("20260304_073607_[0-9a-f]{6}"))) << a;
  // The first 16 characters are the date, the time and both underscores. The six digits after them
  // are left out, as two ids of one second may differ there.
  EXPECT_EQ(a.substr(0, 16), b.substr(0, 16));
  const std::string now = new_session_id();
  EXPECT_EQ(now.size(), 22u);
  EXPECT_TRUE(std::regex_match(now, std::regex("[0-9]{8}_[0-9]{6}_[0-9a-f]{6}"))) << now;
  // A generated id must pass the same check that the other functions apply to ids.
  EXPECT_TRUE(check_session_id(now).has_value());
}

}  // namespace
}  // namespace tolm
