/*
 * Pins down the exact results of the base helpers: JSON dumping and parsing, UTF-8 repair and
 * trimming, path components, atomic file writes, hashes, base64 and UTC time text. The tests share
 * no state, and the one that writes to disk works in a temporary directory of its own. Many
 * expectations compare whole strings, error texts included, so even a change of wording or
 * escaping in a helper fails here.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support.hpp"
#include "tolm/base/json.hpp"
#include "tolm/base/os_error.hpp"
#include "tolm/common/atomic_file.hpp"
#include "tolm/common/hash.hpp"
#include "tolm/common/path_parts.hpp"
#include "tolm/common/time.hpp"
#include "tolm/common/utf8.hpp"

using namespace tolm;

TEST(Json, DumpReplacesInvalidUtf8AndEscapesMinimally) {
  json v = {{"a", std::string("x\xff") + "y"}, {"b", "q\"\\/\x01\t\x7f é"}};
  EXPECT_EQ(dump_compact(v), "{\"a\":\"x\xEF\xBF\xBDy\",\"b\":\"q\\\"\\\\/\\u0001\\t\x7f é\"}");
}

TEST(Json, ParserRefusesDuplicatesOnlyWhenAsked) {
  EXPECT_TRUE(parse_json(R"({"a":1,"a":2})").has_value());
  // Keys are compared within one object: `b` under "a" does not clash with `b` under "c", but the
  // second `b` inside "c" does.
  auto r = parse_json(R"({"a":{"b":1},"c":{"b":2,"b":3}})", {.reject_duplicate_keys = true});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "duplicate field `b`");
  EXPECT_TRUE(parse_json(R"({"a":{"b":1},"c":{"b":2}})", {.reject_duplicate_keys = true}));
}

TEST(Json, ParserCapsNesting) {
  // 200 nested arrays lie between the two limits tried, 100 and 300.
  std::string deep(200, '[');
  deep += std::string(200, ']');
  EXPECT_FALSE(parse_json(deep, {.max_depth = 100}));
  EXPECT_TRUE(parse_json(deep, {.max_depth = 300}));
  EXPECT_FALSE(parse_json("{\"a\":1} x"));
}

TEST(Utf8, LossyAndWhiteSpace) {
  EXPECT_EQ(lossy_utf8("a\xC3"), "a\xEF\xBF\xBD");
  EXPECT_EQ(lossy_utf8("\xF0\x9F\x98"), "\xEF\xBF\xBD");  // one maximal part, one replacement
  EXPECT_EQ(lossy_utf8("\xE2\x82\xAC ok"), "\xE2\x82\xAC ok");
  EXPECT_TRUE(is_blank("  \t\u3000\u00a0"));
  EXPECT_FALSE(is_blank(" x "));
  EXPECT_EQ(trim("\u2003 hi \u205f"), "hi");
  // é fills bytes 1 and 2, so a cut after two bytes would split it and falls back to "h". Counted
  // in characters, two of them take three bytes.
  EXPECT_EQ(take_bytes_on_boundary("h\xC3\xA9llo", 2), "h");
  EXPECT_EQ(take_chars("h\xC3\xA9llo", 2), "h\xC3\xA9");
}

TEST(PathParts, FinalComponentAndPrefix) {
  struct Case { const char* path; std::optional<std::string> name; };
  for (const Case& c : std::vector<Case>{{"/", std::nullopt}, {".", std::nullopt}, {"a/..", std::nullopt},
                                         {"a/b/.", "b"}, {"a/b/", "b"}, {"/x/.env", ".env"}, {"", std::nullopt}}) {
    EXPECT_EQ(final_component(c.path), c.name) << c.path;
  }
  // Prefixes are matched by component, with "." and doubled slashes skipped, so "generatedx" is no
  // match for "generated". A ".." is not resolved: in the third path "x" stands where "generated"
  // is wanted.
  EXPECT_TRUE(path_starts_with("/home/u/.tolm/./generated//x.png", "/home/u/.tolm/generated"));
  EXPECT_FALSE(path_starts_with("/home/u/.tolm/generatedx", "/home/u/.tolm/generated"));
  EXPECT_FALSE(path_starts_with("/home/u/.tolm/x/../generated/a", "/home/u/.tolm/generated"));
  EXPECT_EQ(path_extension("a/b.tar.GZ"), "GZ");
  EXPECT_EQ(path_extension("a/.bashrc"), std::nullopt);
}

TEST(AtomicFile, ReplacesWholeAndKeepsMode) {
  test::TempDir dir;
  auto file = dir / "f.txt";
  ASSERT_TRUE(write_file_atomic(file, "one"));
  ::chmod(file.c_str(), 0640);
  // The mode was changed to 0640 in between, and the second write must carry it over to the new
  // content.
  ASSERT_TRUE(write_file_atomic(file, "two"));
  EXPECT_EQ(test::read_all(file), "two");
  struct stat st{};
  ::stat(file.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Missing parent folders are not created; the system's own error text comes back.
  auto missing = write_file_atomic(dir / "no/such/f.txt", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(Hash, Md5Uuid) {
  EXPECT_EQ(md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  auto id = uuid_v4();
  EXPECT_EQ(id.size(), 36u);
  // Index 14 follows two groups and two dashes (8 + 1 + 4 + 1), where a UUID keeps its version
  // digit.
  EXPECT_EQ(id[14], '4');
}

TEST(Hash, Base64RoundTripsWithPadding) {
  struct Case {
    std::string bytes, text;
  };
  // One, two and three leftover bytes give two, one and no "=". The last row needs its explicit
  // length because it starts with a NUL; its bits yield both "/" and "+".
  const std::vector<Case> cases = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"hello!?", "aGVsbG8hPw=="},
      {std::string("\0\xff\xfe", 3), "AP/+"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes), c.text);
    EXPECT_EQ(base64_decode(c.text), c.bytes) << c.text;
  }
}

TEST(Hash, Base64RoundTripsLongInputs) {
  // Long inputs are coded in pieces; the seams must not show.
  std::string bytes((std::size_t{3} << 20) + 2, '\0');
  // The i / 7 term keeps the pattern from repeating every 256 bytes, so a lost or swapped piece
  // would show.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + i / 7);
  const std::string text = base64_encode(bytes);
  EXPECT_EQ(text.size(), (bytes.size() + 2) / 3 * 4);
  EXPECT_TRUE(text.ends_with("="));
  // The size is a multiple of three plus 2, which calls for a single "=". A piece cut at another
  // multiple would leave padding in the middle.
  EXPECT_EQ(text.find('='), text.size() - 1);
  EXPECT_EQ(base64_decode(text), bytes);
}

TEST(Hash, Base64RefusesWhatIsNotStandardPaddedText) {
  // Covers wrong lengths, white space, padding that is misplaced or too long, and the "-" and "_"
  // of the URL alphabet.
  for (std::string_view text : {"Zg", "Zg=", "Zm9vY", "aGVs bG8=", " Zm9v", "Zm9v\n", "Zg=v", "Z===", "====",
                                "Zg==Zm9v", "Zm9-", "Zm9_"})
    EXPECT_FALSE(base64_decode(text)) << text;
}

TEST(Time, Rfc3339Fractions) {
  using namespace std::chrono;
  TimePoint t = sys_days{year{2026} / 1 / 2} + hours{3} + minutes{4} + seconds{5};
  EXPECT_EQ(rfc3339_utc(t), "2026-01-02T03:04:05+00:00");
  // The fraction is left out when zero, has three digits for whole milliseconds and six for finer
  // times, so 1 µs reads .000001.
  EXPECT_EQ(rfc3339_utc(t + milliseconds{120}), "2026-01-02T03:04:05.120+00:00");
  EXPECT_EQ(rfc3339_utc(t + microseconds{1}), "2026-01-02T03:04:05.000001+00:00");
  EXPECT_EQ(format_utc(t + microseconds{7}, "%Y%m%d-%H%M%S-%f"), "20260102-030405-000007");
}
