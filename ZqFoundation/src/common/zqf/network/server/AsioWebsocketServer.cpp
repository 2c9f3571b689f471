/*
 * Turns an HTTP stream into a websocket connection. AsyncAccept settles compression from the
 * request's offers and then starts the accept; OnAccept moves the socket, the websocket and the
 * tally place into a new connection and passes it to the callback. Those members are empty
 * afterwards, so an object serves one handshake.
 */
#include "zqf/network/server/AsioWebsocketServer.h"

#include <zqf/log/ZqLog.h>
#include <zqf/text/ZqStringUtils.h>

#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace Websocket {

namespace websocket = boost::beast::websocket;
namespace http = boost::beast::http;

// The websocket is built from *mSocket, so mSocket has to stay declared before it.
template <typename Stream>
AsioWebsocketServer<Stream>::AsioWebsocketServer(const std::shared_ptr<Stream>& socket, int compressionDisabled,
                                                 std::shared_ptr<AsioCountedConnection> counted,
                                                 std::size_t messageLimit)
    : mSocket(socket),
      mCompressionDisabled(compressionDisabled),
      mCounted(std::move(counted)),
      mWebsocket(std::make_shared<typename Connection::WebsocketStream>(*mSocket)) {
  mWebsocket->read_message_max(messageLimit);
  // No handshake or idle timeout and no keep-alive pings from Beast itself: a silent peer has to
  // be dealt with by other means.
  mWebsocket->set_option(
      websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
}

// Splits one offer at its semicolons: "permessage-deflate; client_max_window_bits;
// server_max_window_bits=10" gives the name, then the first parameter with an empty value and the
// second with "10". Reading pieces.front() relies on Split returning at least one piece, even for
// an empty entry.
template <typename Stream>
ExtensionOffer AsioWebsocketServer<Stream>::ParseExtension(const std::string& entry) {
  ExtensionOffer offer;
  const auto pieces = ZqStringUtils::Split(entry, ';');
  offer.name = ZqStringUtils::Trim(pieces.front());
  for (size_t i = 1; i < pieces.size(); ++i) {
    const size_t equals = pieces[i].find('=');
    if (equals == std::string::npos) {
      offer.parameters.emplace_back(ZqStringUtils::Trim(pieces[i]), "");
    } else {
      offer.parameters.emplace_back(ZqStringUtils::Trim(std::string_view(pieces[i]).substr(0, equals)),
                                    ZqStringUtils::Trim(std::string_view(pieces[i]).substr(equals + 1)));
    }
  }
  return offer;
}

template <typename Stream>
std::vector<ExtensionOffer> AsioWebsocketServer<Stream>::ParseExtensions(const Request& request) const {
  std::vector<ExtensionOffer> offers;
  // The field may occur more than once in a request; offers are gathered over all of them in
  // order, because the first fitting one is used.
  const auto fields = request.equal_range(http::field::sec_websocket_extensions);
  for (auto field = fields.first; field != fields.second; ++field) {
    for (const std::string& piece : ZqStringUtils::Split(std::string(field->value()), ',')) {
      offers.push_back(ParseExtension(piece));
    }
  }
  return offers;
}

template <typename Stream>
void AsioWebsocketServer<Stream>::ConfigureDeflate(const Request& request, int clientMaxWindowBits,
                                                   int compressionLevel, int memoryLevel) {
  const auto offers = ParseExtensions(request);
  const auto deflate = std::find_if(offers.begin(), offers.end(),
                                    [](const ExtensionOffer& offer) { return offer.name == "permessage-deflate"; });
  // Without such an offer the option stays as it was, and Beast leaves compression off by default.
  if (deflate == offers.end()) return;
  websocket::permessage_deflate settings;
  settings.server_enable = true;
  settings.client_enable = false;
  settings.server_max_window_bits = 15;
  settings.client_max_window_bits = 15;
  for (const auto& [key, value] : deflate->parameters) {
    if (key == "client_max_window_bits") {
      // The client's own value is not read: naming the parameter is enough to apply the caller's
      // limit, which AsyncAccept gives as 15.
      settings.client_max_window_bits = clientMaxWindowBits;
    } else if (key == "server_max_window_bits") {
      // strtol reports overflow through errno alone, so an older value must be cleared first. Text
      // without digits leaves end at the start. A number outside 8 to 15, such as 7 or 16, is
      // passed over and keeps the setting made so far.
      errno = 0;
      char* end = nullptr;
      const long bits = std::strtol(value.c_str(), &end, 10);
      if (end == value.c_str()) {
        ZqPrintWarning("Invalid argument in %s, server_max_window_size set to default", "stoi");
        settings.server_max_window_bits = 15;
      } else if (errno == ERANGE || bits > INT_MAX || bits < INT_MIN) {
        ZqPrintWarning("Out of range argument in %s, server_max_window_size set to default", "stoi");
        settings.server_max_window_bits = 15;
      } else if (bits >= 8 && bits <= 15) {
        // zlib's raw deflate has no window of 8 bits; 9 takes its place, as zlib itself does.
        settings.server_max_window_bits = bits == 8 ? 9 : static_cast<int>(bits);
      }
    } else if (key == "client_no_context_takeover") {
      settings.client_no_context_takeover = true;
    } else if (key == "server_no_context_takeover") {
      settings.server_no_context_takeover = true;
    }
  }
  settings.compLevel = compressionLevel;
  settings.memLevel = memoryLevel;
  mWebsocket->set_option(settings);
}

template <typename Stream>
void AsioWebsocketServer<Stream>::AsyncAccept(const Request& request, Callback callback) {
  try {
    // Has to come before async_accept, which writes the answer to the client's offer from these
    // settings. The numbers are the client's window bits, the compression level and the memory
    // level.
    if (mCompressionDisabled == 0) ConfigureDeflate(request, 15, 6, 4);
    mCallback = std::move(callback);
    // The handler's shared pointer keeps this object alive until the handshake ends.
    mWebsocket->async_accept(
        request, [self = this->shared_from_this()](const boost::system::error_code& error) { self->OnAccept(error); });
  } catch (const std::exception& e) {
    ZqPrintError("%s caught error: %s", __PRETTY_FUNCTION__, e.what());
  }
}

template <typename Stream>
void AsioWebsocketServer<Stream>::OnAccept(const boost::system::error_code& error) {
  try {
    websocket::permessage_deflate deflate;
    // Has to be read before mWebsocket is moved into the connection. It gives the settings made by
    // ConfigureDeflate, so server_enable is true only if deflate was offered and allowed.
    mWebsocket->get_option(deflate);
    auto connection = std::make_shared<Connection>(std::move(mSocket), std::move(mWebsocket), std::move(mCounted));
    // Compressed messages are made from their bytes.
    if (!deflate.server_enable) connection->SendFileBodies();
    // Moved out so that whatever the callback captured is released when this method returns, not
    // when the object goes.
    auto callback = std::move(mCallback);
    if (!callback) throw std::bad_function_call();
    callback(error, std::move(connection));
  } catch (const std::exception&) {
    ZqPrintError("Got error handling websocket handshake accept");
  }
}

// The header declares these two as extern templates, so a further stream type needs a line in both
// places.
template class AsioWebsocketServer<TcpSocket>;
template class AsioWebsocketServer<TlsStream>;

}  // namespace Websocket
