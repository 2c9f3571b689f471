/*
 * Splits message texts of the form id:uri:arguments into their parts and joins three parts back
 * into one text.
 */
#include <shell/webmessage/ZQLWebMessage.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zqlweb_message_test {

TEST(ZQLWebMessageTest, SplitsIdUriArgumentsNameAndCommand) {
  struct Case {
    std::string text;
    ZQLWebMessage expected;
  };
  // Only the first two colons separate, so the arguments may hold more of them. The uri splits at
  // its last dot: a.b.c gives a.b and c. Without a dot, name and command are both the whole uri.
  const std::vector<Case> cases = {
      {"7:com.brellix.x.Do:{\"a\":\"b:c:d\"}", {"7", "com.brellix.x.Do", "{\"a\":\"b:c:d\"}", "com.brellix.x", "Do"}},
      {"7:a.b.c:", {"7", "a.b.c", "", "a.b", "c"}},
      {"7:a.b", {"7", "a.b", "", "a", "b"}},
      {"whole", {"whole", "whole", "", "whole", "whole"}},
      {"1:nodot:{}", {"1", "nodot", "{}", "nodot", "nodot"}},
      {":.:", {"", ".", "", "", ""}},
      {"", {"", "", "", "", ""}},
  };
  for (const Case& c : cases) {
    const ZQLWebMessage parsed = ZQLWebMessage::Parse(c.text);
    EXPECT_EQ(parsed.id, c.expected.id) << c.text;
    EXPECT_EQ(parsed.uri, c.expected.uri) << c.text;
    EXPECT_EQ(parsed.arguments, c.expected.arguments) << c.text;
    EXPECT_EQ(parsed.name, c.expected.name) << c.text;
    EXPECT_EQ(parsed.command, c.expected.command) << c.text;
  }
  EXPECT_EQ(ZQLWebMessage::Format("3", "a.bResponse", "{}"), "3:a.bResponse:{}");
}

}  // namespace zqlweb_message_test
