// The test server's misbehaviours, which the failure tests of the engine rely on.
#include "tests/support/test_server.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

namespace {

// libcurl may call this several times per reply, so it appends. Returning less than size * count
// would make libcurl abort the transfer with a write error.
size_t keep(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

struct Got {
  CURLcode rc = CURLE_OK;
  long status = 0;
  std::string body;
};

// An HTTP error status is not a transfer error here, since CURLOPT_FAILONERROR is not set: a 503
// reply gives CURLE_OK with status 503. The body keeps what arrived before a failure, which the
// cut-off case compares.
Got get(const std::string& url) {
  Got g;
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, keep);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &g.body);
  g.rc = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &g.status);
  curl_easy_cleanup(h);
  return g;
}

struct RuleCase {
  const char* name;
  const char* rule;
  CURLcode rc;
  long status;
  const char* body;  // nullptr: the file itself; "<N": its first N bytes
};

class Router : public testing::TestWithParam<RuleCase> {};

TEST_P(Router, MisbehavesOnceAsTold) {
  // Skipping comes before the scratch folder is made, so a skipped run leaves nothing behind.
  if (!orvtest::phpAvailable()) GTEST_SKIP() << "php is not installed";
  const std::string root = orvtest::makeScratchDir("router");
  std::string content;
  for (int i = 0; i < 1000; ++i) content += static_cast<char>('a' + i % 26);
#ifdef _WIN32
  ASSERT_TRUE(orvtest::writeFile(root + "\\f.bin", content));
#else
  ASSERT_TRUE(orvtest::writeFile(root + "/f.bin", content));
#endif
  {
    // The inner scope destroys the server before removeTree deletes the folder it serves.
    orvtest::PhpServer server(root);
    ASSERT_TRUE(server.running()) << server.error();
    // For the CloseAfter case this yields "/f.bin close-after 100 times=1", so the second request
    // must get the whole file.
    server.setRules(std::string("/f.bin ") + GetParam().rule + " times=1\n");
    const Got first = get(server.baseUrl() + "f.bin");
    EXPECT_EQ(first.rc, GetParam().rc);
    EXPECT_EQ(first.status, GetParam().status);
    // For "<100" the number after '<' is parsed and the first 100 bytes of content are expected.
    // "html" falls through to the last branch, but its value is not compared below.
    const std::string expected = GetParam().body == nullptr ? content
                                 : GetParam().body[0] == '<'
                                     ? content.substr(0, std::stoul(GetParam().body + 1))
                                     : std::string(GetParam().body);
    if (GetParam().body && std::string(GetParam().body) == "html") {
      EXPECT_NE(first.body.find("<html>"), std::string::npos) << first.body;
    } else {
      EXPECT_EQ(first.body, expected);
    }
    const Got second = get(server.baseUrl() + "f.bin");  // the rule is used up
    EXPECT_EQ(second.rc, CURLE_OK);
    EXPECT_EQ(second.body, content);
    // The whole list is compared, so the misbehaving request must be logged too, and an extra one
    // would fail the test.
    EXPECT_EQ(server.requests(), (std::vector<std::string>{"GET\t/f.bin", "GET\t/f.bin"}));
  }
  orvtest::removeTree(root);
}

// CloseAfter and Truncate both deliver 100 bytes, but only the first makes libcurl report a
// partial file; after the second, the transfer code alone cannot reveal the loss. The names become
// part of the test names, so they must be unique and use only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    TestServer, Router,
    testing::Values(RuleCase{"Chunks", "chunk 7", CURLE_OK, 200, nullptr},
                    RuleCase{"CloseAfter", "close-after 100", CURLE_PARTIAL_FILE, 200, "<100"},
                    RuleCase{"Truncate", "truncate 100", CURLE_OK, 200, "<100"},
                    RuleCase{"LowerCaseLength", "lowercase-length", CURLE_OK, 200, nullptr},
                    RuleCase{"Html", "html", CURLE_OK, 200, "html"},
                    RuleCase{"Status", "status 503", CURLE_OK, 503, "html"},
                    RuleCase{"Text", "text Missing f.bin", CURLE_OK, 200, "Missing f.bin"},
                    RuleCase{"Delay", "delay 50", CURLE_OK, 200, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
