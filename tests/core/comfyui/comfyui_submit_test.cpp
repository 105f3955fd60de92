// Submitting a workflow and fetching its results, against the fake ComfyUI on loopback.
#include <gtest/gtest.h>

#include <regex>

#include "fake_comfyui.hpp"
#include "test_support.hpp"
#include "tolm/comfyui/comfyui_submit.hpp"

using namespace tolm;
using namespace std::chrono_literals;
using tolm::fakes::comfy_file;
using tolm::fakes::FakeComfyui;

namespace {

// Fast polling; a run that is never recorded gives up after a second.
const ComfyuiPolling kFast{.interval = 20ms, .limit = 1s, .request_timeout = 5s};

// Puts the URL under "comfyui_url" in the config's extra settings and leaves the rest at its
// defaults.
AppConfig config_for(const std::string& url) {
  AppConfig config;
  config.extra["comfyui_url"] = url;
  return config;
}

// The link to node "8" points at nothing in this graph. That is enough here: the tests need the
// JSON to arrive unchanged, not to be runnable.
json workflow() {
  return json{{"9", {{"class_type", "SaveImage"}, {"inputs", {{"filename_prefix", "tolm"}, {"images", json::array({"8", 0})}}}}}};
}

// Submits with the fast polling and the fake's plain base URL. Tests that need another URL or
// other time limits call comfyui_submit_and_fetch themselves.
Result<std::vector<std::filesystem::path>> run(const FakeComfyui& fake, const std::filesystem::path& out,
                                               std::string_view kind = "image") {
  return comfyui_submit_and_fetch(config_for(fake.base_url()), workflow(), out, kind, kFast);
}

std::vector<std::string> names_of(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> names;
  for (const auto& p : paths) names.push_back(p.filename().string());
  return names;
}

// Each entry is the request target with its query string, although the requests are picked by path
// alone. Tests can therefore compare the exact encoding and the order of the fetches.
std::vector<std::string> fetched_files(const FakeComfyui& fake) {
  std::vector<std::string> names;
  for (const auto& r : fake.requests_to("GET", "/view")) names.push_back(r.target);
  return names;
}

}  // namespace

TEST(ComfyuiSubmit, OneImageIsQueuedAwaitedFetchedAndSavedUnderAFreshName) {
  // With two pending answers the run is found on the third poll, about 40 ms after the first and
  // well within the one-second limit.
  FakeComfyui fake(json{{"pending", 2}});
  test::TempDir tmp;
  // Two levels are missing, so saving works only if the parent folders are created as well.
  const auto out = tmp / "generated" / "nested";  // does not exist yet
  // A trailing "/" of the configured URL is not doubled in the requests.
  auto saved = comfyui_submit_and_fetch(config_for(fake.base_url() + "/"), workflow(), out, "image", kFast);
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_EQ(saved->size(), 1u);
  EXPECT_EQ((*saved)[0].parent_path(), out);
  // Nothing of the server's name tolm_00001_.png survives except its extension; the stem is the
  // kind and eight hex digits.
  EXPECT_TRUE(std::regex_match((*saved)[0].filename().string(), std::regex("image-[0-9a-f]{8}\\.png")))
      << (*saved)[0];
  // The fake answers a fetch with "fake:", the subfolder, a slash and the file name. The empty
  // subfolder leaves the slash right after the colon, and the content tells which file was asked
  // for.
  EXPECT_EQ(test::read_all((*saved)[0]), "fake:/tolm_00001_.png");

  // The submission: a JSON body with a fresh client id and the workflow unchanged.
  auto submits = fake.requests_to("POST", "/prompt");
  ASSERT_EQ(submits.size(), 1u);
  json body = submits[0].body_json();
  EXPECT_EQ(body["prompt"], workflow());
  // This is the shape of a version 4 UUID: the third group starts with 4 and the fourth with 8, 9,
  // a or b.
  EXPECT_TRUE(std::regex_match(body["client_id"].get<std::string>(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_NE(submits[0].header("Content-Type").find("application/json"), std::string::npos);
  // Two empty history answers, then the record.
  EXPECT_EQ(fake.requests_to("GET", "/history").size(), 3u);
  EXPECT_EQ(fetched_files(fake), std::vector<std::string>{"/view?filename=tolm_00001_.png&subfolder=&type=output"});
}

// A raw "&" or "=" in a name would split or alter the query. Space becomes %20, the slash of the
// subfolder %2F, and "ü" its two UTF-8 bytes, %C3%BC. The type "temp" is passed on from the
// descriptor.
TEST(ComfyuiSubmit, FetchParametersArePercentEncoded) {
  FakeComfyui fake(json{{"outputs", {{"9", {{"images", json::array({comfy_file("a b&c=d.png", "sub/dir ü", "temp")})}}}}}});
  test::TempDir tmp;
  auto saved = run(fake, tmp.path());
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(fetched_files(fake),
            std::vector<std::string>{"/view?filename=a%20b%26c%3Dd.png&subfolder=sub%2Fdir%20%C3%BC&type=temp"});
  // The fake decoded the query back to the original names, so the encoding loses nothing.
  EXPECT_EQ(test::read_all((*saved)[0]), "fake:sub/dir ü/a b&c=d.png");
}

// A name without an extension, with just a leading dot or with nothing after its last dot is saved
// as .png. Otherwise the part after the last dot is kept with its case, as in photo.tar.JPEG. The
// output key has no say in the kind: a file listed under "gifs" is saved as video-... when the
// caller asks for a video.
TEST(ComfyuiSubmit, SavedExtensionComesFromComfyuisFileNameAndKindFromTheCaller) {
  struct Case {
    std::string key;       // output key under the node
    std::string filename;  // as ComfyUI names it
    std::string kind;      // asked for by the caller
    std::string pattern;   // saved name
  };
  const Case cases[] = {
      {"images", "tolm_00001_.png", "image", "image-[0-9a-f]{8}\\.png"},
      {"images", "noextension", "image", "image-[0-9a-f]{8}\\.png"},
      {"images", ".hidden", "image", "image-[0-9a-f]{8}\\.png"},
      {"images", "trailing.", "image", "image-[0-9a-f]{8}\\.png"},
      {"images", "photo.tar.JPEG", "image", "image-[0-9a-f]{8}\\.JPEG"},
      {"videos", "clip_00001.mp4", "video", "video-[0-9a-f]{8}\\.mp4"},
      {"gifs", "anim_00001.gif", "image", "image-[0-9a-f]{8}\\.gif"},
      {"gifs", "anim.webp", "video", "video-[0-9a-f]{8}\\.webp"},
  };
  for (const auto& c : cases) {
    // json::array keeps the single descriptor inside a list; bare braces around one JSON value may
    // be read as a copy of that value.
    FakeComfyui fake(json{{"outputs", {{"9", {{c.key, json::array({comfy_file(c.filename)})}}}}}});
    test::TempDir tmp;
    auto saved = run(fake, tmp.path(), c.kind);
    ASSERT_TRUE(saved) << c.filename << ": " << saved.error();
    ASSERT_EQ(saved->size(), 1u);
    EXPECT_TRUE(std::regex_match((*saved)[0].filename().string(), std::regex(c.pattern)))
        << c.filename << " saved as " << (*saved)[0].filename();
  }
}

// Node keys are compared as text, so "10" and "11" come before "9". Inside a node, sorted keys
// would give gifs, images, videos; images first is therefore an order the fetching code has to
// impose itself. Entries that are no object, or whose file name is missing, empty or not a text,
// are passed over without failing the run, and so are the "text" output and node "12".
TEST(ComfyuiSubmit, NodesInKeyOrderImagesBeforeGifsBeforeVideosAndBadDescriptorsSkipped) {
  json outputs = {
      {"9", {{"videos", json::array({comfy_file("9-video.mp4")})},
             {"gifs", json::array({comfy_file("9-gif.gif")})},
             {"images", json::array({comfy_file("9-a.png"), comfy_file("9-b.png")})}}},
      {"10", {{"images", json::array({comfy_file("10.png")})}}},
      {"11", {{"images", json::array({"not an object", json{{"filename", ""}}, json{{"filename", 3}},
                                       json{{"subfolder", "x"}}, json{{"filename", "11.png"}}})},
              {"text", json::array({"a caption"})}}},
      {"12", "not an object"},
  };
  FakeComfyui fake(json{{"outputs", outputs}});
  test::TempDir tmp;
  auto saved = run(fake, tmp.path());
  ASSERT_TRUE(saved) << saved.error();
  std::vector<std::string> contents;
  for (const auto& p : *saved) contents.push_back(test::read_all(p));
  // A descriptor without "subfolder" and "type" is fetched with "" and "output".
  EXPECT_EQ(contents, (std::vector<std::string>{"fake:/10.png", "fake:/11.png", "fake:/9-a.png", "fake:/9-b.png",
                                                "fake:/9-gif.gif", "fake:/9-video.mp4"}));
  // Index 1 is the second fetch, after 10.png of node "10".
  EXPECT_EQ(fetched_files(fake)[1], "/view?filename=11.png&subfolder=&type=output");
  // Every saved name is fresh.
  auto names = names_of(*saved);
  // std::unique finds only neighbouring duplicates, so the names must be sorted first. It returns
  // end() when there are none.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
}

// Four answers count as "not recorded yet": status 500, status 404, an object holding another
// run's id, and an array. The fifth request gets the record. Since "oops" is not JSON, the status
// must be looked at before the body is parsed; unparsable text under a success status ends the
// poll, as the next test shows.
TEST(ComfyuiSubmit, ErrorStatusesOfTheHistoryKeepThePollGoing) {
  FakeComfyui fake(json{{"history", json::array({json{{"status", 500}, {"raw", "oops"}}, json{{"status", 404}},
                                                 json{{"raw", "{\"other-id\":{}}"}}, json{{"raw", "[]"}}})}});
  test::TempDir tmp;
  auto saved = run(fake, tmp.path());
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(fake.requests_to("GET", "/history").size(), 5u);
}

// Each script breaks one stage and leaves the others at the fake's defaults: submission, reading
// the prompt id, polling, reading the outputs, or fetching. A numeric prompt_id counts as missing.
// Quoted answers appear with sorted keys, so "node_errors" stands before "number" although the
// server sent them the other way round.
TEST(ComfyuiSubmit, FailuresOfSubmissionAndPollingGiveTheirTexts) {
  struct Case {
    json script;
    std::string expected;  // exact, or a prefix when it ends in "..."
  };
  const std::string prompt_url = "{url}/prompt";
  const Case cases[] = {
      {json{{"prompt", json::array({json{{"status", 400}, {"raw", R"({"error":{"message":"bad node"}})"}}})}},
       "ComfyUI rejected prompt: HTTP status client error (400 Bad Request) for url ({url}/prompt)"},
      {json{{"prompt", json::array({json{{"status", 503}, {"raw", "down"}}})}},
       "ComfyUI rejected prompt: HTTP status server error (503 Service Unavailable) for url ({url}/prompt)"},
      {json{{"prompt", json::array({json{{"raw", R"({"number":3,"node_errors":{}})"}}})}},
       R"(ComfyUI did not return prompt_id: {"node_errors":{},"number":3})"},
      {json{{"prompt", json::array({json{{"prompt_id", 17}}})}},
       R"(ComfyUI did not return prompt_id: {"node_errors":{},"number":0,"prompt_id":17})"},
      {json{{"prompt", json::array({json{{"raw", "[1,2]"}}})}}, "ComfyUI did not return prompt_id: [1,2]"},
      {json{{"prompt", json::array({json{{"raw", "queued!"}}})}}, "ComfyUI submit json: ..."},
      {json{{"history", json::array({json{{"raw", "<html>"}}})}}, "ComfyUI poll json: ..."},
      {json{{"pending", 1000000}}, "ComfyUI generation timed out for prompt 00000000-0000-4000-8000-000000000001"},
      {json{{"record", {{"status", {{"completed", false}}}}}}, "ComfyUI returned no outputs"},
      {json{{"record", "not an object"}}, "ComfyUI returned no outputs"},
      {json{{"record", {{"outputs", json::array()}}}}, "ComfyUI outputs not an object"},
      {json{{"outputs", {{"9", {{"text", json::array({"only text"})}, {"images", json::array()}}}}}},
       "ComfyUI completed but produced no image/video outputs"},
      {json{{"outputs", json::object()}}, "ComfyUI completed but produced no image/video outputs"},
      {json{{"view", {{"status", 404}}}},
       "ComfyUI fetch tolm_00001_.png: HTTP status client error (404 Not Found) for url "
       "({url}/view?filename=tolm_00001_.png&subfolder=&type=output)"},
  };
  for (const auto& c : cases) {
    FakeComfyui fake(c.script);
    test::TempDir tmp;
    auto saved = run(fake, tmp.path());
    ASSERT_FALSE(saved) << c.script.dump();
    // The base URL is known only once this case's fake exists, so the table holds {url} instead.
    // The braces are escaped because a regex would read them as a repeat count.
    std::string expected = std::regex_replace(c.expected, std::regex("\\{url\\}"), fake.base_url());
    if (expected.ends_with("...")) {
      // Cuts off the three dots: "ComfyUI submit json: ..." has 24 characters, of which the first
      // 21 are compared. The next check demands at least one character more.
      EXPECT_TRUE(saved.error().starts_with(expected.substr(0, expected.size() - 3))) << saved.error();
      EXPECT_GT(saved.error().size(), expected.size() - 3) << saved.error();  // the parser's text follows
    } else {
      EXPECT_EQ(saved.error(), expected);
    }
  }
}

TEST(ComfyuiSubmit, NoServerAtTheUrlFailsTheSubmissionNamingTheUrl) {
  // Declared outside the block so that it outlives the fake. By the time of the submission the
  // fake is destroyed and nothing listens at its address.
  std::string url;
  {
    FakeComfyui gone;
    url = gone.base_url();
  }
  test::TempDir tmp;
  auto saved = comfyui_submit_and_fetch(config_for(url), workflow(), tmp / "out", "image", kFast);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("ComfyUI submit (is it running at " + url + "?): ")) << saved.error();
  EXPECT_FALSE(std::filesystem::exists(tmp / "out"));  // created only once a run is done
}

// The answer takes 1500 ms but a request may take just 300 ms, so the first poll times out. The
// limit of 10 s would leave room for many more, so a count of one shows that a transport failure
// is not retried, unlike an error status.
TEST(ComfyuiSubmit, AHistoryRequestWithoutAnswerEndsThePollAtOnce) {
  FakeComfyui fake(json{{"history", json::array({json{{"delay_ms", 1500}}})}});
  test::TempDir tmp;
  auto saved = comfyui_submit_and_fetch(config_for(fake.base_url()), workflow(), tmp.path(), "image",
                                        ComfyuiPolling{.interval = 10ms, .limit = 10s, .request_timeout = 300ms});
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("ComfyUI poll: ")) << saved.error();
  fake.stop();  // lets the slow answer finish, so its request is recorded
  EXPECT_EQ(fake.requests_to("GET", "/history").size(), 1u);
}

// The files are fetched in list order, and the fake has bytes for first.png alone. The second
// fetch therefore fails after the first file is on disk. The call reports an error, yet that file
// stays, and the failed fetch leaves no file of its own.
TEST(ComfyuiSubmit, AFailedFetchKeepsTheFilesAlreadyWrittenAndTheOutputDirMustBeCreatable) {
  FakeComfyui fake(json{{"outputs", {{"1", {{"images", json::array({comfy_file("first.png"), comfy_file("missing.png")})}}}}},
                        {"files", {{"first.png", "first bytes"}}}});
  test::TempDir tmp;
  auto saved = run(fake, tmp.path());
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("ComfyUI fetch missing.png: HTTP status client error (404")) << saved.error();
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(tmp.path())) left.push_back(test::read_all(e.path()));
  EXPECT_EQ(left, std::vector<std::string>{"first bytes"});

  // A regular file in the middle of the path makes creating the folder fail. The run itself
  // succeeds on a fresh fake with its default script, because the folder comes into play only
  // after the run is done.
  test::write_all(tmp / "blocker", "a file where a folder should go");
  FakeComfyui other;
  auto blocked = run(other, tmp / "blocker" / "out");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("output dir: ")) << blocked.error();
  EXPECT_TRUE(blocked.error().ends_with(")")) << blocked.error();  // the system's text with its number
}
