#include "zqf/network/server/HttpGetSessionWrapper.h"

#include <zqf/network/server/HttpServlet.h>

#include "zqf/network/server/AsioHttpServletRequest.h"

#include <stdexcept>

void HttpGetSessionWrapper::BeginResponse(HttpServletResponse& response) {
  const AsioHttpServletRequest request(mHeader);
  mServlet->HandleGet(request, response);
}

void HttpGetSessionWrapper::ContinueResponse(HttpServletResponse& /*response*/) {
  throw std::runtime_error("Incomplete Get");
}
