/*
 * Checks how a servlet provider picks a servlet for a request target: the longest registered key
 * that matches whole path segments wins, then the fallback, then null. A single provider goes
 * through the test and its keys are added, replaced, removed and cleared in turn, so later
 * expectations rest on the earlier steps.
 */
#include <zqf/network/server/HttpServlet.h>
#include <zqf/network/server/HttpServletProvider.h>
#include <zqf/network/socket/ZqURL.h>
#include <zqf/network/websocket/WebsocketSession.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Serves only as a distinct address; the test finds its name through the map names.
class NamedServlet : public HttpServlet {
 public:
  std::unique_ptr<WebsocketSession> CreateWebsocketSession(const HttpServletRequest&,
                                                           const std::string&) const override {
    return nullptr;
  }
};

TEST(HttpServletProviderTest, MatchesWholePathSegmentsAndTheLongestKey) {
  NamedServlet api, list, root, fallback, files;
  const std::map<const HttpServlet*, std::string> names = {
      {&api, "api"}, {&list, "api/list"}, {&root, "root"}, {&fallback, "fallback"}, {&files, "files/"}};
  HttpServletProvider provider;
  provider.AddHttpServlet("api", &api);
  provider.AddHttpServlet("api/list", &list);
  provider.AddHttpServlet("files/", &files);
  provider.SetFallbackServlet(&fallback);
  struct Case {
    std::string target;
    std::string expected;
  };
  // "/api/listing" goes to "api" because "listing" is not the segment "list". The key "files/"
  // needs its slash, so "/files" does not match it.
  const Case withoutRoot[] = {
      {"/api", "api"},
      {"/api/", "api"},
      {"/api/other", "api"},
      {"/api/list", "api/list"},
      {"/api/list/all", "api/list"},
      {"/api/listing", "api"},
      {"/apiary", "fallback"},
      {"/files/a.txt", "files/"},
      {"/files", "fallback"},
      {"/", "fallback"},
      {"?x=1", "fallback"},  // no path at all
  };
  const auto name = [&](const std::string& target) {
    const HttpServlet* found = provider.GetServlet(ZqURL::ParseURLComponents(target));
    return found == nullptr ? std::string("none") : names.at(found);
  };
  for (const Case& c : withoutRoot) EXPECT_EQ(name(c.target), c.expected) << c.target;

  // The empty key matches a path that no longer key takes, but not a target without a path.
  provider.AddHttpServlet("", &root);
  EXPECT_EQ(name("/"), "root");
  EXPECT_EQ(name("/apiary"), "root");
  EXPECT_EQ(name("/api/list/x"), "api/list");
  EXPECT_EQ(name("?x=1"), "fallback");

  provider.AddHttpServlet("api", &root);  // replaces
  EXPECT_EQ(name("/api/x"), "root");
  provider.RemoveHttpServlet("api/list");
  // With "api/list" gone the next shorter key, "api", answers, and that now holds root.
  EXPECT_EQ(name("/api/list"), "root");
  provider.ClearServlets();
  // Clearing drops the keys but keeps the fallback.
  EXPECT_EQ(name("/api"), "fallback");
  provider.SetFallbackServlet(nullptr);
  EXPECT_EQ(name("/api"), "none");
  EXPECT_EQ(HttpServletProvider::RoleId(), "com.brellix.HttpServletProvider");
}

}  // namespace
