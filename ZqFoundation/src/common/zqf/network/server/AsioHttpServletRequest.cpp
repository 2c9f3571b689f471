/*
 * Gives access to a request's header fields, query parameters and body length. The constructor
 * parses the request target once, and the parameter lookups then use that result; a missing field
 * or parameter yields an empty string.
 */
#include "zqf/network/server/AsioHttpServletRequest.h"

#include <zqf/value/ZqValue.h>

#include <string>

AsioHttpServletRequest::AsioHttpServletRequest(const Header& header)
    : mHeader(header),
      mUrl(ZqURL::ParseURLComponents(std::string(header.target()))),
      mParameters(mUrl.ParseQueryParams()) {}

// Field names match regardless of case, and of a repeated field the first value is returned.
std::string AsioHttpServletRequest::FindInHeader(const std::string& name) const {
  const auto found = mHeader.find(name);
  return found == mHeader.end() ? std::string() : std::string(found->value());
}

std::string AsioHttpServletRequest::GetParameterValue(const std::string& name) const {
  return mParameters.HasKey(name) ? mParameters.Get(name).ConvertToString() : std::string();
}

uint64_t AsioHttpServletRequest::BodyContentLength() const {
  const auto found = mHeader.find(boost::beast::http::field::content_length);
  if (found == mHeader.end()) return 0;
  return static_cast<uint64_t>(std::stoi(std::string(found->value())));
}
