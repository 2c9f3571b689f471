#pragma once

#include <zqf/network/server/HttpServletRequest.h>
#include <zqf/network/socket/ZqURL.h>
#include <zqf/value/ZqKeyValueList.h>

#include <boost/beast/http/message.hpp>

// A request as a servlet sees it, holding its own copy of the header, so that it may outlive
// the parser. Throws std::invalid_argument for a target whose query cannot be read.
class AsioHttpServletRequest : public HttpServletRequest {
 public:
  using Header = boost::beast::http::request_header<>;

  explicit AsioHttpServletRequest(const Header& header);

  ZqURL GetUrl() const override { return mUrl; }
  const std::vector<std::string>& GetUriList() const override { return mUrl.pathComponents; }
  std::string FindInHeader(const std::string& name) const override;
  std::string GetParameterValue(const std::string& name) const override;
  ZqKeyValueList GetRequestParameters() const override { return mParameters; }
  uint64_t BodyContentLength() const override;

  const Header& GetHeader() const { return mHeader; }

 private:
  Header mHeader;
  ZqURL mUrl;
  ZqKeyValueList mParameters;
};
