// The request head's parser and the answers: what a request may hold, where it ends, and what
// each request gets.
#include "metrics/http.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace trelvik::metrics {
namespace {

constexpr std::size_t kLimit = 256;

struct HeadCase {
  const char* name;
  std::string data;
  HeadParse result;
};

class Head : public ::testing::TestWithParam<HeadCase> {};

TEST_P(Head, Parses) {
  HttpRequest request;
  EXPECT_EQ(ParseRequestHead(GetParam().data, kLimit, request), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Head,
    ::testing::Values(
        HeadCase{"Whole", "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", HeadParse::kComplete},
        HeadCase{"BareLineFeeds", "GET /metrics HTTP/1.0\n\n", HeadParse::kComplete},
        HeadCase{"LeadingEmptyLine", "\r\nGET / HTTP/1.1\r\n\r\n", HeadParse::kComplete},
        HeadCase{"NoBlankLineYet", "GET /metrics HTTP/1.1\r\nHost: x\r\n", HeadParse::kIncomplete},
        HeadCase{"HalfALine", "GET /met", HeadParse::kIncomplete},
        HeadCase{"Nothing", "", HeadParse::kIncomplete},
        HeadCase{"OldVersionLine", "GET /metrics\r\n\r\n", HeadParse::kMalformed},
        HeadCase{"OtherVersion", "GET /metrics HTTP/2.0\r\n\r\n", HeadParse::kMalformed},
        HeadCase{"TwoSpaces", "GET  /metrics HTTP/1.1\r\n\r\n", HeadParse::kMalformed},
        HeadCase{"ControlInTarget", std::string("GET /me\x01trics HTTP/1.1\r\n\r\n"),
                 HeadParse::kMalformed},
        HeadCase{"HeaderWithoutColon", "GET / HTTP/1.1\r\nHost x\r\n\r\n", HeadParse::kMalformed},
        HeadCase{"FoldedHeader", "GET / HTTP/1.1\r\nAccept: a\r\n b\r\n\r\n",
                 HeadParse::kMalformed},
        HeadCase{"Binary", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n", 13),
                 HeadParse::kMalformed},
        HeadCase{"OverTheLimit", "GET / HTTP/1.1\r\nX: " + std::string(kLimit, 'a'),
                 HeadParse::kTooLarge},
        HeadCase{"EndPastTheLimit", "GET / HTTP/1.1\r\nX: " + std::string(kLimit, 'a') + "\r\n\r\n",
                 HeadParse::kTooLarge}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Head, JoinsAcceptHeadersOfAnyCase) {
  HttpRequest request;
  ASSERT_EQ(ParseRequestHead("HEAD /metrics?a=1 HTTP/1.1\r\naccept:  text/plain \r\nACCEPT: "
                             "application/openmetrics-text\r\n\r\n",
                             kLimit, request),
            HeadParse::kComplete);
  EXPECT_EQ(request.method, "HEAD");
  EXPECT_EQ(request.target, "/metrics?a=1");
  EXPECT_EQ(request.accept, "text/plain,application/openmetrics-text");
}

// Random bytes and mangled requests: the parser stays within the data and the limit, and only
// a head that ends in a blank line is complete.
TEST(Head, SurvivesRandomBytes) {
  std::mt19937 random(29);
  const std::string valid = "GET /metrics HTTP/1.1\r\nAccept: text/plain\r\n\r\n";
  for (int round = 0; round < 20000; ++round) {
    std::string data;
    if (round % 2 == 0) {
      data.resize(random() % 300);
      for (char& c : data) c = static_cast<char>(random() % 256);
    } else {
      data = valid;
      for (int flips = 1 + static_cast<int>(random() % 4); flips > 0; --flips)
        data[random() % data.size()] = static_cast<char>(random() % 256);
    }
    HttpRequest request;
    const HeadParse result = ParseRequestHead(data, kLimit, request);
    if (result == HeadParse::kComplete) {
      ASSERT_NE(data.find('\n'), std::string::npos);
      ASSERT_LE(request.method.size() + request.target.size(), data.size());
    }
    if (data.size() >= kLimit) {
      ASSERT_NE(result, HeadParse::kIncomplete);
    }
  }
}

struct AnswerCase {
  const char* name;
  const char* method;
  const char* target;
  int status;
  bool body;
};

class Answers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(Answers, AreOnlyMetricsOnGetAndHead) {
  const AnswerCase& row = GetParam();
  const HttpRequest request{row.method, row.target, {}};
  const std::string answer =
      Answer(request, [](ExpositionFormat) { return std::string("m_total 1\n"); });
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 " + std::to_string(row.status)) << answer;
  EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
  EXPECT_EQ(answer.find("m_total 1") != std::string::npos, row.body) << answer;
  if (row.status == 405) {
    EXPECT_NE(answer.find("\r\nAllow: GET, HEAD\r\n"), std::string::npos);
  }
  if (row.status == 200) {
    EXPECT_NE(answer.find("Content-Length: 10\r\n"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, Answers,
                         ::testing::Values(AnswerCase{"Get", "GET", "/metrics", 200, true},
                                           AnswerCase{"Query", "GET", "/metrics?x=1", 200, true},
                                           AnswerCase{"Head", "HEAD", "/metrics", 200, false},
                                           AnswerCase{"Post", "POST", "/metrics", 405, false},
                                           AnswerCase{"Delete", "DELETE", "/metrics", 405, false},
                                           AnswerCase{"Root", "GET", "/", 404, false},
                                           AnswerCase{"Longer", "GET", "/metricsx", 404, false},
                                           AnswerCase{"PostElsewhere", "POST", "/x", 404, false}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace trelvik::metrics
