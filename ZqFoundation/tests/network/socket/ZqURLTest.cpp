/*
 * Pins how ZqURL takes a text apart and reads what it holds, by comparing tables of inputs with
 * the exact parts, values and error texts expected. ParseURLComponents fills the public fields;
 * ToString, the clean path and the query reader then work from those fields. Some tests therefore
 * set only the authority or the query of an empty ZqURL and check one step without the parser. The
 * tests share no state, so each can run alone.
 */
#include <zqf/network/socket/ZqURL.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

TEST(ZqURLTest, SplitsTextsIntoTheirParts) {
  struct Case {
    std::string text;
    std::string scheme, authority, path;
    Strings components;
    std::string query, fragment, printed;
  };
  // The path keeps its text while the components drop the empty pieces before and between names:
  // "/a//b/" gives "a", "b" and one "" for the closing slash. The fragment starts at the first
  // "#", so in "q#f?#g" the later "?" and "#" belong to it. Printing puts "//" after any scheme,
  // which is why "mailto:a@b" does not come back as it went in.
  const std::vector<Case> cases = {
      {"ws://host:8080/a/b?x=1#top", "ws", "host:8080", "/a/b", {"a", "b"}, "x=1", "top", "ws://host:8080/a/b?x=1#top"},
      // Without a scheme the "//" is not printed again.
      {"//host/p", "", "host", "/p", {"p"}, "", "", "host/p"},
      {"/a//b/", "", "", "/a//b/", {"a", "b", ""}, "", "", "/a//b/"},
      {"///", "", "", "/", {""}, "", "", "/"},
      {"", "", "", "", {}, "", "", ""},
      {"relative/x%20y", "", "", "relative/x%20y", {"relative", "x%20y"}, "", "", "relative/x%20y"},
      {":notascheme", "", "", ":notascheme", {":notascheme"}, "", "", ":notascheme"},
      {"http://h?q#f?#g", "http", "h", "", {}, "q", "f?#g", "http://h?q#f?#g"},
      {"mailto:a@b", "mailto", "", "a@b", {"a@b"}, "", "", "mailto://a@b"},
      {"http://h/\npath", "http", "h", "/\npath", {"\npath"}, "", "", "http://h/\npath"},
  };
  for (const Case& c : cases) {
    const ZqURL url = ZqURL::ParseURLComponents(c.text);
    EXPECT_EQ(url.scheme, c.scheme) << c.text;
    EXPECT_EQ(url.authority, c.authority) << c.text;
    EXPECT_EQ(url.path, c.path) << c.text;
    EXPECT_EQ(url.pathComponents, c.components) << c.text;
    EXPECT_EQ(url.query, c.query) << c.text;
    EXPECT_EQ(url.fragment, c.fragment) << c.text;
    EXPECT_EQ(url.ToString(), c.printed) << c.text;
  }
}

// A line break is refused in the fragment only; the table above accepts one in a path. The message
// ends with the whole refused text.
TEST(ZqURLTest, RefusesALineBreakInTheFragment) {
  for (const std::string text : {"http://h/p#a\nb", "#\r"}) {
    EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { ZqURL::ParseURLComponents(text); }),
              "static ZqURL ZqURL::ParseURLComponents(const std::string &) Failed to parse url: " + text);
  }
}

// A parser that recursed once per character would run out of stack here. The path is one longer
// than its ten million letters because it keeps the leading slash.
TEST(ZqURLTest, SplitsHugeInputWithoutExhaustingTheStack) {
  const std::string text = "http://host/" + std::string(10'000'000, 'a') + "?" + std::string(1'000'000, 'q') + "#f";
  const ZqURL url = ZqURL::ParseURLComponents(text);
  EXPECT_EQ(url.path.size(), 10'000'001u);
  EXPECT_EQ(url.query.size(), 1'000'000u);
  EXPECT_EQ(url.fragment, "f");
}

// The argument is the port to use when the authority names none. Reading is lenient, with the
// results std::stoi would give: in " +42x" the space and the plus are passed over and the "x" ends
// the number. SplitAuthority refuses such a port.
TEST(ZqURLTest, ReadsPorts) {
  struct Case {
    std::string authority;
    int port;
  };
  for (const Case& c : std::vector<Case>{{"host:8080", 8080}, {"host", 80}, {"host: +42x", 42}, {"", 80}}) {
    ZqURL url;
    url.authority = c.authority;
    EXPECT_EQ(url.GetPort(80), c.port) << c.authority;
  }
  // The number is looked for after the first colon, so here it would have to start at
  // "secret@host:1", which has no leading digit. The second authority has digits, but more than an
  // int holds, hence the other exception type.
  ZqURL url;
  url.authority = "user:secret@host:1";
  EXPECT_THROW(url.GetPort(80), std::invalid_argument);
  url.authority = "host:99999999999";
  EXPECT_THROW(url.GetPort(80), std::out_of_range);
}

TEST(ZqURLTest, SplitsTheAuthority) {
  struct Case {
    std::string authority;
    // Unset when there is no "@" at all; "@h" has user information that is present but empty.
    std::optional<std::string> userInfo;
    std::string host, port;
  };
  // Brackets are taken off an IPv6 host, but its "%25" stays undecoded. The port remains text, so
  // "h:" and "h" look alike to the caller.
  const std::vector<Case> cases = {
      {"host", std::nullopt, "host", ""},
      {"host:8443", std::nullopt, "host", "8443"},
      // The host follows the last "@", whatever the user information holds.
      {"a:1@b", "a:1", "b", ""},
      {"evil.example:443@updates.example", "evil.example:443", "updates.example", ""},
      {"u@v@w:7", "u@v", "w", "7"},
      {"@h", "", "h", ""},
      {"[::1]:8443", std::nullopt, "::1", "8443"},
      {"[fe80::1%25eth0]", std::nullopt, "fe80::1%25eth0", ""},
      {"user@[::1]", "user", "::1", ""},
      // An empty port is none; range checks are the caller's.
      {"h:", std::nullopt, "h", ""},
      {"h:99999", std::nullopt, "h", "99999"},
      {"", std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    ZqURL url;
    url.authority = c.authority;
    const ZqURL::AuthorityParts parts = url.SplitAuthority();
    EXPECT_EQ(parts.userInfo, c.userInfo) << c.authority;
    EXPECT_EQ(parts.host, c.host) << c.authority;
    EXPECT_EQ(parts.port, c.port) << c.authority;
  }
}

TEST(ZqURLTest, RefusesBrokenAuthoritiesWithoutNamingTheUserInformation) {
  struct Case {
    std::string authority;
    std::string error;
  };
  // Each message quotes only what follows the "@", so a password never reaches a log. An IPv6
  // address needs its brackets: in a bare "::1" the first colon ends an empty host and leaves ":1"
  // as the port.
  for (const Case& c : std::vector<Case>{
           {"h:+42", "ZqURL::SplitAuthority invalid port: +42"},
           {"s3cret@h:8a", "ZqURL::SplitAuthority invalid port: 8a"},
           {"::1", "ZqURL::SplitAuthority invalid port: :1"},
           {"[::1", "ZqURL::SplitAuthority unclosed '[' in host: [::1"},
           {"s3cret@[::1]x", "ZqURL::SplitAuthority text after ']' in host: [::1]x"},
       }) {
    ZqURL url;
    url.authority = c.authority;
    EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { url.SplitAuthority(); }), c.error) << c.authority;
  }
}

TEST(ZqURLTest, GivesCleanPathComponents) {
  const ZqURL url = ZqURL::ParseURLComponents("/a//b%20c/+/");
  // Cleaning drops the empty component of the closing slash and decodes the rest, with "+" read as
  // a space.
  EXPECT_EQ(url.GetCleanPathComponents(0), (Strings{"a", "b c", " "}));
  struct Case {
    uint64_t skip;
    std::string path;
  };
  // Skipping counts components, not characters; a count past the end gives an empty path rather
  // than an error.
  for (const Case& c : std::vector<Case>{{0, "a/b c/ "}, {1, "b c/ "}, {3, ""}, {5, ""}}) {
    EXPECT_EQ(url.GetCleanPath(c.skip), c.path) << c.skip;
  }
  EXPECT_EQ(ZqURL::ParseURLComponents("/a//b/").GetCleanPath(1), "b");
}

TEST(ZqURLTest, ReadsQueryParameters) {
  const auto parse = [](const std::string& query) {
    ZqURL url;
    url.query = query;
    return url.ParseQueryParams();
  };
  // A repeated key keeps its last value, while "[]" after a key gathers a list and replaces a
  // plain value set before it. A piece splits at its last "=", so "k=v=w" has the key "k=v".
  EXPECT_EQ(parse("a=1&a=2"), ZqKeyValueList("a", ZqValue("2")));
  EXPECT_EQ(parse("t[]=1&t[]=2"), ZqKeyValueList("t", ZqValue(ZqValueList().Add("1").Add("2"))));
  EXPECT_EQ(parse("t=x&t[]=1"), ZqKeyValueList("t", ZqValue(ZqValueList().Add("1"))));
  EXPECT_EQ(parse("k=v=w"), ZqKeyValueList("k=v", ZqValue("w")));
  EXPECT_EQ(parse("flag"), ZqKeyValueList("flag", ZqValue()));
  // Escapes are decoded before the query is split: "b=%26c%3D3" turns into "b=&c=3" and so yields
  // two parameters. "b=" holds an empty text, unlike "flag" above, which holds an empty ZqValue.
  EXPECT_EQ(parse("a=1&&b=%26c%3D3"), (ZqKeyValueList{{"a", ZqValue("1")}, {"b", ZqValue("")}, {"c", ZqValue("3")}}));
  EXPECT_EQ(parse("s=a+b&n=12"), (ZqKeyValueList{{"s", ZqValue("a b")}, {"n", ZqValue("12")}}));
  EXPECT_TRUE(parse("").IsEmpty());
  EXPECT_THROW(parse("flag&flag"), std::invalid_argument);

  // The prefix makes a time stamp only when a readable time follows; otherwise the value stays
  // text, prefix included.
  const ZqKeyValueList times = parse("t=ZqTimestamp:2024-05-17T08:09:10.5Z&u=ZqTimestamp:later&v=ZqTimestamp:");
  EXPECT_EQ(times.Get("t"), ZqValue(ZqTimestamp::FromIso8601String("2024-05-17T08:09:10.5Z")));
  EXPECT_EQ(times.Get("u"), ZqValue("ZqTimestamp:later"));
  EXPECT_EQ(times.Get("v"), ZqValue("ZqTimestamp:"));
}

// Real addresses often carry a leading, trailing or doubled "&": the empty pieces name nothing
// and are skipped, never a reason to refuse the address.
TEST(ZqURLTest, SkipsEmptyQueryPieces) {
  struct Case {
    std::string url;
    ZqKeyValueList parameters;
  };
  const std::vector<Case> cases = {
      {"https://h/p?a=1&", ZqKeyValueList("a", ZqValue("1"))},
      {"https://h/p?&a=1", ZqKeyValueList("a", ZqValue("1"))},
      {"https://h/p?&&a=1&&b&&", ZqKeyValueList{{"a", ZqValue("1")}, {"b", ZqValue()}}},
      {"https://h/p?&", ZqKeyValueList()},
      {"https://h/p?&#f", ZqKeyValueList()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZqURL::ParseURLComponents(c.url).ParseQueryParams(), c.parameters) << c.url;
  }
}

TEST(ZqURLTest, RefusesBrokenEscapes) {
  struct Case {
    std::string query;
    std::string error;
  };
  // An escape cut off by the end of the query is reported with the whole query, one without a hex
  // digit with just the escape.
  for (const Case& c : std::vector<Case>{
           {"a=%4", "DecodeURL: invalid URL, found '%' char to close to end of: a=%4"},
           {"a=1%", "DecodeURL: invalid URL, found '%' char to close to end of: a=1%"},
           {"a=%zz", "DecodeURL: invalid URL, failed to decode '%zz'"},
       }) {
    ZqURL url;
    url.query = c.query;
    EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { url.ParseQueryParams(); }), c.error);
  }
  ZqURL url;
  url.query = "a=%4z&b=%41";  // the digits that read count; both characters are used up
  EXPECT_EQ(url.ParseQueryParams(), (ZqKeyValueList{{"a", ZqValue(std::string("\x04"))}, {"b", ZqValue("A")}}));
}

TEST(ZqURLTest, EscapesTexts) {
  // Hex digits are lower case, and "-", "." and "_" are escaped although URLs allow them plain.
  EXPECT_EQ(ZqURL::URLEscapeString("a-b c"), "a%2db%20c");
  EXPECT_EQ(ZqURL::URLEscapeString("/x._~!'()*"), "%2fx%2e%5f~!'()*");
  // The explicit length keeps the zero byte in the text. The byte FF must be taken as unsigned, or
  // its sign would spill into the digits.
  EXPECT_EQ(ZqURL::URLEscapeString(std::string("\xFF\x00", 2)), "%ff%00");
}

TEST(ZqURLTest, OrdersByText) {
  EXPECT_TRUE(ZqURL::ParseURLComponents("http://a/") < ZqURL::ParseURLComponents("http://b/"));
  EXPECT_FALSE(ZqURL::ParseURLComponents("http://b/") < ZqURL::ParseURLComponents("http://a/"));
}

}  // namespace
