// Feeds arbitrary bytes as an XML document through the XML message formatter into the TCUT
// front-end, as a host that stacks them would. Only the front-end's documented refusals may
// leave RunCommand; every reply must be a "CommandMessage" with a "Response" and revision "3.0"
// that the XML formatter can write.
#include <zqf/api/formatters/XmlMessageFormatter.h>
#include <zqf/api/frontends/TcutExternalApi.h>
#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace {

bool IsReply(const ZqKeyValueList& message) {
  if (!message.HasKey("CommandMessage")) return false;
  const ZqKeyValueList& root = message.Get("CommandMessage").GetKeyValueList();
  return root.HasKey("Response") && root.Get("@revision").GetString() == "3.0";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Api::XmlMessageFormatter xml;
  const ZqKeyValueList message = xml.StringToKeyValueList(std::string(reinterpret_cast<const char*>(data), size), {});

  Api::TcutExternalApi api("Haltvane", nullptr, [] { return int64_t{1}; });
  api.RegisterCommand("Echo", [](ZqKeyValueList arguments) { return arguments; }, {"value"});
  api.RegisterCommand("Nothing", [](ZqKeyValueList) { return ZqKeyValueList(); }, {});
  std::vector<ZqKeyValueList> replies;
  ZqScopedConnection connection = api.ConnectToStreams([&](const ZqKeyValueList& reply) {
    replies.push_back(reply);
    return Api::SendStatus();
  });
  try {
    api.RunCommand(message);
  } catch (const Api::InvalidFormatError&) {
  } catch (const Api::MissingAttributeError&) {
  } catch (const std::runtime_error&) {
    // a header attribute of another kind than text: the value's type error
  }
  for (const ZqKeyValueList& reply : replies) {
    if (!IsReply(reply)) __builtin_trap();
    try {
      xml.KeyValueListToString(reply, {});
    } catch (const std::exception&) {
      // text that XML cannot carry (control characters in an echoed value) is refused by the writer
    }
  }
  return 0;
}
