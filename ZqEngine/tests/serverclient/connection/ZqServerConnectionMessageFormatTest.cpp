/*
 * Checks the text frames "<id>:<module>.<command>:<JSON body>" in both directions, without opening
 * a connection. A table of frames goes through ParseIncomingMessage and is compared field by field
 * with the expected message and key. In the other direction, a frame from BuildOutgoingMessage is
 * compared with its literal text and parsed back, and the bodies of further frames go to Python's
 * json module as an independent reader. The tests share only TypeName and the Message alias, so
 * they can run in any order.
 */
#include <core/serverclient/connection/ZqServerConnectionMessageFormat.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <support/ZqTestHttpsServers.h>
#include <support/ZqTestTempFolder.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

using Message = Websocket::WebsocketClientMessage;

// Gives failed comparisons a readable name instead of an enum number. The switch has no default,
// so a compiler that warns about unhandled enumerators points here when a type is added; "?" is
// left for values outside the enumeration.
const char* TypeName(Message::Type type) {
  switch (type) {
    case Message::Unknown:
      return "Unknown";
    case Message::Command:
      return "Command";
    case Message::Response:
      return "Response";
    case Message::Update:
      return "Update";
    case Message::ErrorResponse:
      return "Error";
  }
  return "?";
}

TEST(ZqServerConnectionMessageFormatTest, ParsesFramesIntoMessageAndKey) {
  struct Case {
    const char* name;
    std::string text;
    Message::Type type;
    std::string key;
    std::string module;
    std::string command;
    ZqKeyValueList body;
  };
  const std::string storage = "com.brellix.storage.StorageModule";
  // The first colon ends the id, the second ends the name, and the rest is body, so later colons
  // belong to the JSON. The last dot of the name splits module from command:
  // "com.brellix.storage.StorageModule.DeleteFile" gives the command "DeleteFile". A command
  // ending in "Error" makes an error response unless the id is "update". A frame that cannot be
  // read gives Unknown, the key "undefined" and empty fields, even when its id and name were
  // readable.
  const Case cases[] = {
      {"response", "17:" + storage + ".DeleteFile:{}", Message::Response, "17", storage, "DeleteFile", {}},
      {"update keyed by its whole name", "update:" + storage + ".FileBrowserContentUpdated:{\"n\":1}", Message::Update,
       storage + ".FileBrowserContentUpdated", storage, "FileBrowserContentUpdated",
       ZqKeyValueList{ZqKeyValuePair("n", ZqValue(1))}},
      {"error response", "5:" + storage + ".DeleteFileError:{\"error\":\"no\"}", Message::ErrorResponse, "5", storage,
       "DeleteFileError", ZqKeyValueList{ZqKeyValuePair("error", ZqValue("no"))}},
      {"a command named Error", "5:m.Error:{}", Message::ErrorResponse, "5", "m", "Error", {}},
      {"an update is never an error",
       "update:m.SomethingError:{}",
       Message::Update,
       "m.SomethingError",
       "m",
       "SomethingError",
       {}},
      {"no body part", "3:m.c", Message::Response, "3", "m", "c", {}},
      {"an empty body part", "3:m.c:", Message::Response, "3", "m", "c", {}},
      {"a name without dot", "3:Ping:{}", Message::Response, "3", "", "Ping", {}},
      {"a name ending with a dot", "3:module.:{}", Message::Response, "3", "module", "", {}},
      {"a capital Update is an id", "Update:m.c:{}", Message::Response, "Update", "m", "c", {}},
      {"colons inside the body", "9:m.c:{\"url\":\"http://a:80/b\"}", Message::Response, "9", "m", "c",
       ZqKeyValueList{ZqKeyValuePair("url", ZqValue("http://a:80/b"))}},
      {"no colon", "nothing here", Message::Unknown, "undefined", "", "", {}},
      {"empty", "", Message::Unknown, "undefined", "", "", {}},
      {"body is no JSON", "3:m.c:{oops", Message::Unknown, "undefined", "", "", {}},
      {"body is no object", "3:m.c:[1,2]", Message::Unknown, "undefined", "", "", {}},
  };
  const ZqServerConnectionMessageFormat format;
  for (const Case& c : cases) {
    const auto [message, key] = format.ParseIncomingMessage(c.text);
    // EXPECT_STREQ compares the characters, not the pointers, and prints both names on failure.
    EXPECT_STREQ(TypeName(message.type), TypeName(c.type)) << c.name;
    EXPECT_EQ(key, c.key) << c.name;
    EXPECT_EQ(message.module, c.module) << c.name;
    EXPECT_EQ(message.command, c.command) << c.name;
    EXPECT_EQ(message.body, c.body) << c.name;
  }
}

TEST(ZqServerConnectionMessageFormatTest, BuildsFramesThatReadBack) {
  const ZqServerConnectionMessageFormat format;
  Message command;
  command.type = Message::Command;
  command.module = "com.brellix.storage.StorageModule";
  command.command = "DeleteFile";
  command.body = ZqKeyValueList{ZqKeyValuePair("filename", ZqValue("/data/a:b.zqr"))};
  // The file name holds a colon, so reading the frame back also proves that a body's own colons do
  // not cut it short.
  const std::string text = format.BuildOutgoingMessage(command, "42");
  EXPECT_EQ(text, "42:com.brellix.storage.StorageModule.DeleteFile:{\"filename\":\"/data/a:b.zqr\"}");

  // The kind does not travel: what was sent reads back as the answer to it.
  const auto [parsed, key] = format.ParseIncomingMessage(text);
  EXPECT_EQ(parsed.type, Message::Response);
  EXPECT_EQ(key, "42");
  EXPECT_EQ(parsed.module, command.module);
  EXPECT_EQ(parsed.command, command.command);
  EXPECT_EQ(parsed.body, command.body);

  // An update travels under the word "update" in place of the id: the "42" passed here must not
  // appear at the front. rfind with position 0 returns 0 only if the text starts with the prefix.
  Message update = command;
  update.type = Message::Update;
  EXPECT_EQ(format.BuildOutgoingMessage(update, "42").rfind("update:com.brellix.storage.StorageModule.DeleteFile:", 0),
            0u);
}

// Python's json module reads every body the format writes, the awkward ones included.
TEST(ZqServerConnectionMessageFormatTest, BodiesAreJsonThatPythonReads) {
  const ZqServerConnectionMessageFormat format;
  // The file written below holds one body per line, so the line break inside "text" has to leave
  // the format escaped; a raw one would split the JSON over two lines and make json.loads fail.
  // The empty list has to become "{}", because an empty line is no JSON either.
  const ZqKeyValueList bodies[] = {
      {},
      ZqKeyValueList{ZqKeyValuePair("text", ZqValue("quote \" backslash \\ tab \t line\nend: ü"))},
      ZqKeyValueList{ZqKeyValuePair("count", ZqValue(3)), ZqKeyValuePair("fraction", ZqValue(0.25))},
      ZqKeyValueList{ZqKeyValuePair("nested", ZqValue(ZqKeyValueList{ZqKeyValuePair("flag", ZqValue(true))}))},
  };
  ZqTestTempFolder folder;
  std::ofstream frames(folder.Path() / "frames.txt");
  for (const ZqKeyValueList& body : bodies) {
    Message message;
    message.type = Message::Command;
    message.module = "test";
    message.command = "echo";
    message.body = body;
    // Cuts off the 12 characters of "1:test.echo:" and keeps the body alone.
    frames << format.BuildOutgoingMessage(message, "1").substr(std::string("1:test.echo:").size()) << "\n";
  }
  // Closing flushes the stream; without it Python could read a file that is still incomplete.
  frames.close();
  // The script stands in single quotes for the shell and therefore uses none itself. A failed
  // parse or assertion ends Python with a non-zero status. The check covers syntax and the outer
  // object, not the values.
  const std::string check = std::string(zqtest::TestPythonHttpsServer::kPython) +
                            " -c 'import json,sys\nfor line in open(sys.argv[1]):\n"
                            "  assert isinstance(json.loads(line), dict)' '" +
                            (folder.Path() / "frames.txt").string() + "'";
  EXPECT_EQ(zqtest::Shell(check), 0);
}

}  // namespace
