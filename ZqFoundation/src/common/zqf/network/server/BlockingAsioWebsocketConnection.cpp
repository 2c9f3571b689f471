/*
 * Runs a servlet's websocket handler for one connection and names that work. Run keeps its thread
 * until the servlet returns or throws; GiveUpPlace closes and terminates the same server object,
 * which makes the servlet's calls fail and so brings Run to its end.
 */
#include "zqf/network/server/BlockingAsioWebsocketConnection.h"

#include <zqf/log/ZqLog.h>
#include <zqf/network/server/HttpServlet.h>
#include <zqf/network/socket/ZqURL.h>
#include <zqf/network/tcp/ZqTcpConnectionException.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <boost/beast/websocket/rfc6455.hpp>

namespace Websocket {

template <typename Stream>
void BlockingWebsocketServerWork<Stream>::Run() {
  // A closed or timed-out connection is an ordinary end and is logged as a message; other
  // exceptions are logged as errors. None of these leaves Run.
  try {
    mServlet->HandleWebsocket(*mServer);
  } catch (const ZqTcpConnectionClosedException& e) {
    ZqPrintMessage("Connection closed while running websocket server. Reason: %s", e.what());
  } catch (const ZqTcpConnectionTimeoutException& e) {
    ZqPrintMessage("Got timeout while running websocket server. Reason: %s", e.what());
  } catch (const std::exception& e) {
    ZqPrintError("%s got error while running websocket server: %s", __PRETTY_FUNCTION__, e.what());
  }
}

template <typename Stream>
void BlockingWebsocketServerWork<Stream>::GiveUpPlace() {
  // The close frame goes out on its own; the servlet's thread is let go at once.
  mServer->CloseWith(boost::beast::websocket::close_code::try_again_later, "Too many connections");
  mServer->Terminate();
}

template <typename Stream>
std::string BlockingWebsocketServerWork<Stream>::MakeName(const AsioHttpServletRequest& request,
                                                          const std::string& peer) {
  const auto& header = request.GetHeader();
  const std::string target(header.target());
  // Drops the leading slash before parsing. The empty case is kept apart because substr(1) throws
  // on an empty string. A GET for "/a/socket?session=s1" from peer P becomes "HC:GET s1 P socket".
  const ZqURL url = ZqURL::ParseURLComponents(target.empty() ? target : target.substr(1));
  const std::string session =
      request.GetRequestParameters().GetDefault("session", ZqValue(std::string())).ConvertToString();
  std::string last = url.pathComponents.empty() ? std::string() : url.pathComponents.back();
  // Keeps the end of a long component: of 26 characters the first 6 go.
  if (last.size() > 20) last = last.substr(last.size() - 20);
  return "HC:" + std::string(header.method_string()) + " " + session + " " + peer + " " + last;
}

template class BlockingWebsocketServerWork<TcpSocket>;
template class BlockingWebsocketServerWork<TlsStream>;

}  // namespace Websocket
