/*
 * Adapts a Boost error code to the WebsocketErrorCode interface, so that sessions can tell a
 * cancelled operation from other failures.
 */
#pragma once

#include <zqf/network/websocket/WebsocketErrorCode.h>

#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>

#include <string>

namespace Websocket {

// A WebsocketErrorCode holding a system error code; the default value is success.
class AsioWebsocketErrorCode final : public WebsocketErrorCode {
 public:
  AsioWebsocketErrorCode() = default;
  explicit AsioWebsocketErrorCode(const boost::system::error_code& code) : mCode(code) {}

  std::string GetMessage() const override { return mCode.message(); }
  // True means failure, as with the Boost code.
  explicit operator bool() const override { return static_cast<bool>(mCode); }
  // Success also yields Other, so test the bool first.
  int GetType() const override {
    return mCode == boost::asio::error::operation_aborted ? WebsocketErrorCode::Cancelled : WebsocketErrorCode::Other;
  }
  const boost::system::error_code& Code() const { return mCode; }

 private:
  boost::system::error_code mCode;
};

}  // namespace Websocket
