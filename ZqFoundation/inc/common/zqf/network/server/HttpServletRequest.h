#pragma once

#include <zqf/network/socket/ZqURL.h>
#include <zqf/value/ZqKeyValueList.h>

#include <cstdint>
#include <string>
#include <vector>

// The read-only view of one request that a servlet is given. Used by one thread at a time.
class HttpServletRequest {
 public:
  virtual ~HttpServletRequest() = default;
  // The URL of the request target, as it arrived (not percent-decoded).
  virtual ZqURL GetUrl() const = 0;
  // The path's components as ZqURL splits them.
  virtual const std::vector<std::string>& GetUriList() const = 0;
  // The value of the header field of that name (compared without regard to case); "" for none.
  virtual std::string FindInHeader(const std::string& name) const = 0;
  // The query parameter as text; "" when absent.
  virtual std::string GetParameterValue(const std::string& name) const = 0;
  virtual ZqKeyValueList GetRequestParameters() const = 0;
  // "Content-Length" as a number (0 without one). Throws std::invalid_argument or
  // std::out_of_range for a value that is not a decimal int.
  virtual uint64_t BodyContentLength() const = 0;
};
