/*
 * Converts between the channel's text lines and message objects, one method for each direction.
 * Parsing also returns a key beside the message: the id for a response, the full name for an
 * update, and "undefined" for text that cannot be read.
 */
#pragma once

#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/json/ZqJsonWriter.h>
#include <zqf/network/wsclient/WebsocketClientMessage.h>
#include <zqf/value/ZqValue.h>

#include <exception>
#include <string>
#include <utility>

// The text form of the recording server's command channel: "<id>:<module>.<command>:<JSON
// body>", with "update" in place of the id for pushed updates and a command ending in "Error"
// for an error response.
class ZqRecordingServerMessageFormat : public Websocket::WebsocketClientMessageFormat {
 public:
  // For example, "7:files.list:{}" gives module "files", command "list", type Response and key
  // "7", while "update:files.changed:{}" gives key "files.changed".
  std::pair<Websocket::WebsocketClientMessage, std::string> ParseIncomingMessage(
      const std::string& text) const override {
    Websocket::WebsocketClientMessage message;
    const size_t first = text.find(':');
    if (first == std::string::npos) return {message, "undefined"};
    const std::string id = text.substr(0, first);
    const std::string rest = text.substr(first + 1);
    // Only the first two colons separate, so colons inside the JSON stay in the body. Without a
    // second one, substr takes the whole rest as the name and the body stays empty.
    const size_t second = rest.find(':');
    const std::string name = rest.substr(0, second);
    const std::string body = second == std::string::npos ? "" : rest.substr(second + 1);
    if (!body.empty()) {
      try {
        auto value = ZqJsonParser::ParseAsZqValue(ZqBufferIoStream::Open(body), -1);
        message.body = value->GetKeyValueList();
      } catch (const std::exception&) {
        return {Websocket::WebsocketClientMessage(), "undefined"};
      }
    }
    // The last dot splits, so "a.b.c" is module "a.b" and command "c".
    const size_t dot = name.rfind('.');
    message.module = dot == std::string::npos ? "" : name.substr(0, dot);
    message.command = dot == std::string::npos ? name : name.substr(dot + 1);
    if (id == "update") {
      message.type = Websocket::WebsocketClientMessage::Update;
      return {message, name};
    }
    // The length check must come first: for a shorter command, size() - 5 would wrap around and
    // compare would throw.
    const bool error =
        message.command.size() >= 5 && message.command.compare(message.command.size() - 5, 5, "Error") == 0;
    message.type =
        error ? Websocket::WebsocketClientMessage::ErrorResponse : Websocket::WebsocketClientMessage::Response;
    return {message, id};
  }

  std::string BuildOutgoingMessage(const Websocket::WebsocketClientMessage& message,
                                   const std::string& id) const override {
    auto stream = ZqBufferIoStream::Open(ZqStream::Mode::ReadWrite);
    ZqJsonWriter writer(stream, ZqJsonWriter::Compact, ZqJsonWriter::WholeNumbers);
    writer.WriteKeyValueList(message.body);
    // An update is written without its id, which is ignored here.
    const std::string prefix = message.type == Websocket::WebsocketClientMessage::Update ? "update" : id;
    return prefix + ":" + message.module + "." + message.command + ":" + stream->GetContentsAsString();
  }
};
