#include <zqf/network/server/HttpServletResponse.h>

#include "zqf/network/server/AsioBufferBodyHttpServletResponse.h"

#include <support/ZqErrorText.h>

#include <gtest/gtest.h>

#include <string>

namespace {

namespace http = boost::beast::http;

std::string Field(const AsioBufferBodyHttpServletResponse::Message& message, http::field field) {
  const auto found = message.find(field);
  return found == message.end() ? "-" : std::string(found->value());
}

TEST(AsioBufferBodyHttpServletResponseTest, SetsTheLengthOfAFinalBodyUnlessOneWasChosen) {
  struct Case {
    const char* name;
    std::function<void(HttpServletResponse&)> build;
    std::string length;
    std::string chunked;
    size_t bodySize;
    bool more;
  };
  const Case cases[] = {
      {"one final body", [](HttpServletResponse& r) { r.AddBody("abc", 3, false); }, "3", "-", 3, false},
      {"two pieces",
       [](HttpServletResponse& r) {
         r.AddBody("abcde", 5, true);
         r.AddBody("fgh", 3, false);
       },
       "8", "-", 8, false},
      {"length chosen first",
       [](HttpServletResponse& r) {
         r.SetContentLength(100);
         r.AddBody("ab", 2, false);
       },
       "100", "-", 2, false},
      {"chunked",
       [](HttpServletResponse& r) {
         r.SetChunkedEncoding();
         r.AddBody("ab", 2, false);
       },
       "-", "chunked", 2, false},
      {"nothing, more asked", [](HttpServletResponse& r) { r.AddBody(nullptr, 0, true); }, "-", "-", 0, false},
      {"length announces more", [](HttpServletResponse& r) { r.SetContentLength(10); }, "10", "-", 0, true},
      {"length 0 announces none", [](HttpServletResponse& r) { r.SetContentLength(0); }, "0", "-", 0, false},
      {"chunked after length",
       [](HttpServletResponse& r) {
         r.SetContentLength(10);
         r.SetChunkedEncoding();
       },
       "-", "chunked", 0, true},
  };
  for (const Case& c : cases) {
    AsioBufferBodyHttpServletResponse::Message message;
    AsioBufferBodyHttpServletResponse response(message);
    c.build(response);
    EXPECT_EQ(Field(message, http::field::content_length), c.length) << c.name;
    EXPECT_EQ(Field(message, http::field::transfer_encoding), c.chunked) << c.name;
    EXPECT_EQ(message.body().size, c.bodySize) << c.name;
    EXPECT_EQ(message.body().more, c.more) << c.name;
  }
}

TEST(AsioBufferBodyHttpServletResponseTest, SetsStatusesAndFields) {
  AsioBufferBodyHttpServletResponse::Message message;
  message.version(11);
  AsioBufferBodyHttpServletResponse response(message);
  const std::pair<HttpServletResponse::HttpStatus, unsigned> statuses[] = {
      {HttpServletResponse::SwitchingProtocols, 101},
      {HttpServletResponse::Upgrade, 101},
      {HttpServletResponse::Ok, 200},
      {HttpServletResponse::PartialContent, 206},
      {HttpServletResponse::NotModified, 304},
      {HttpServletResponse::BadRequest, 400},
      {HttpServletResponse::Forbidden, 403},
      {HttpServletResponse::NotFound, 404},
      {HttpServletResponse::ServiceUnavailable, 503}};
  for (const auto& [status, code] : statuses) {
    response.SetResponseCode(status);
    EXPECT_EQ(message.result_int(), code);
  }
  EXPECT_EQ(ZqThrownText([&] { response.SetResponseCode(static_cast<HttpServletResponse::HttpStatus>(9)); }),
            "runtime_error: Unknown http status code enum value");
  EXPECT_EQ(message.result_int(), 503u);
  EXPECT_EQ(ZqThrownText([&] { response.SetContentLength(-1); }), "runtime_error: Invalid content length (negative)");
  EXPECT_EQ(ZqThrownText([&] { response.SetContentTypeForExtension("nope"); }),
            "invalid_argument: Unknown file extension: nope");
  response.SetContentTypeForExtension("json");
  EXPECT_EQ(Field(message, http::field::content_type), "application/json");
  response.SetContentRange(0, 99, 1000);
  EXPECT_EQ(Field(message, http::field::content_range), "bytes 0-99/1000");
  message.insert("X-Twice", "1");
  message.insert("x-twice", "2");
  response.AddHeaderEntry("X-TWICE", "3");
  EXPECT_EQ(std::distance(message.equal_range("x-twice").first, message.equal_range("x-twice").second), 1);
  EXPECT_EQ(std::string(message["X-Twice"]), "3");
  response.KillConnection();
  EXPECT_EQ(Field(message, http::field::connection), "close");
}

}  // namespace
