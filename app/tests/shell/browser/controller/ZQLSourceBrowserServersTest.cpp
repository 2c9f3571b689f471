// The source browser's server rules that need no server: IPv4 texts of the manage-servers window
// (checked against python3's ipaddress), the metadata file's name and origin, hash lines of a
// storage reply, the host a link's server is looked for under, host comparison and the range of
// a time-range download link; the deletion of a server's files.
#include <shell/browser/controller/ZQLServerDiscoveryController.h>
#include <shell/browser/controller/ZQLSourceBrowserViewController.h>
#include <shell/panels/ZQLFileModel.h>
#include <shell/panels/ZQLServerConfigRules.h>

#include <core/recording/format/ZqSourceFile.h>
#include <core/serverclient/facade/ZqServer.h>

#include <zqf/network/socket/ZqURL.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <support/ZqTestTools.h>

#include "support/ZqTestTempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zqlsource_browser_servers_test {

namespace {

using Browser = ZQLSourceBrowserViewController;

// python3's own verdict: the text is an IPv4 address written exactly as ipaddress writes it.
bool PythonAccepts(const std::string& text) {
  // The program and the text go through a shell, so zqtest::Quoted keeps spaces, colons and an
  // empty text together as one argument, sys.argv[1]. Python raises a ValueError for what it
  // cannot parse; a text it parses but would write differently also gets a no.
  const zqtest::CommandResult result = zqtest::RunForOutput(
      "/usr/bin/python3 -c 'import ipaddress,sys\n"
      "t=sys.argv[1]\n"
      "try:\n print(\"yes\" if str(ipaddress.IPv4Address(t))==t else \"no\")\n"
      "except ValueError:\n print(\"no\")' " +
      zqtest::Quoted(text));
  // Only the beginning is compared, so the newline that print adds does not matter. If python3
  // could not run, the output would not begin with yes and the valid rows of the table would fail.
  return result.output.rfind("yes", 0) == 0;
}

// Each row is judged twice, by ValidateIPv4Text and by python3, so a wrong expectation in the
// table shows up as a failure of the second check.
TEST(ZQLSourceBrowserServersTest, Ipv4TextsAreAcceptedOnlyInCanonicalForm) {
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"10.0.0.5", true},   {"192.168.1.255", true}, {"0.0.0.0", true}, {" 10.0.0.5", false},
      {"10.0.0.5 ", false}, {"010.0.0.5", false},    {"10.0.5", false}, {"10.0.0.256", false},
      {"", false},          {"server.local", false}, {"::1", false},    {"10.0.0.5.1", false},
      {"1.2.3.04", false},  {"+1.2.3.4", false},     {"1..2.3", false}, {"255.255.255.255", true},
  };
  for (const auto& c : cases) {
    // The quotes in the message make a leading or trailing space, and the empty text, visible in a
    // failure.
    EXPECT_EQ(ValidateIPv4Text(c.text), c.valid) << "'" << c.text << "'";
    EXPECT_EQ(PythonAccepts(c.text), c.valid) << "python3 on '" << c.text << "'";
  }
}

// The metadata file lies beside the recording: the extension after the last dot of the file's name
// is replaced, and a name without one just gets the suffix.
TEST(ZQLSourceBrowserServersTest, MetadataFileDropsOnlyTheRecordingsOwnExtension) {
  const struct {
    std::string path;
    std::string metadata;
  } cases[] = {
      {"/rec/rec_2024.zql", "/rec/rec_2024.metadata.txt"},
      {"/rec/plain", "/rec/plain.metadata.txt"},
      // A dot in a folder's name is never taken for the recording's extension.
      {"/data/v1.2/recording", "/data/v1.2/recording.metadata.txt"},
      {"/data/v1.2/bundle.zqbundle", "/data/v1.2/bundle.metadata.txt"},
  };
  // Cutting at the last dot of the whole path would turn /data/v1.2/recording into
  // /data/v1.metadata.txt, in another folder; the third row keeps that from happening.
  for (const auto& c : cases) EXPECT_EQ(Browser::metadataFilePath(c.path), c.metadata) << c.path;
  // The origin is made of the host's digits in their order, with the leading zero kept since it is
  // a text and not a number.
  EXPECT_EQ(Browser::originOfHost("server-07.lab"), "07");
  // A host without digits gives an empty origin, so a caller has to expect one.
  EXPECT_EQ(Browser::originOfHost("recorder.local"), "");
  // The digits of all four parts are joined without their dots: 10, 0, 0 and 5 become 10005.
  EXPECT_EQ(Browser::originOfHost("10.0.0.5"), "10005");
  // 300 digits come back as 255 characters, so a very long host name cannot make the origin grow
  // without limit.
  EXPECT_EQ(Browser::originOfHost(std::string(300, '9')).size(), 255u);
}

// Two shapes of reply are read: a hashList with one entry for each hash, and a single hash at the
// top level with an optional type.
TEST(ZQLSourceBrowserServersTest, HashLinesFollowTheReply) {
  const ZqKeyValueList list{{"hashList", ZqValueList()
                                             .Add(ZqKeyValueList{{"type", "sha256"}, {"hash", "aa"}})
                                             .Add(ZqKeyValueList{{"type", "sha1"}, {"hash", "bb"}})},
                            {"hash", "ignored"}};
  // The list wins when both shapes are present: the top-level hash with the text ignored adds no
  // line. The lines keep the order of the list.
  EXPECT_EQ(Browser::hashLinesFromReply(list), (std::vector<std::string>{"sha256: aa", "sha1: bb"}));
  // A single hash that comes without a type is labelled sha1.
  EXPECT_EQ(Browser::hashLinesFromReply(ZqKeyValueList{{"hash", "cc"}}), (std::vector<std::string>{"sha1: cc"}));
  EXPECT_EQ(Browser::hashLinesFromReply(ZqKeyValueList{{"hash", "dd"}, {"type", "md5"}}),
            (std::vector<std::string>{"md5: dd"}));
  // An empty hash gives no line at all, not a label with nothing behind it.
  EXPECT_TRUE(Browser::hashLinesFromReply(ZqKeyValueList{{"hash", ""}}).empty());
  // An error reply has neither key and gives an empty list, so an empty result is how a caller
  // learns that there is nothing to show.
  EXPECT_TRUE(Browser::hashLinesFromReply(ZqKeyValueList{{"status", "error"}, {"message", "none"}}).empty());
}

// Only the host localhost is replaced, by the name passed as the third argument; other hosts go
// through as they are.
TEST(ZQLSourceBrowserServersTest, LinksLookTheirServerUpByHost) {
  // With the flag set, .local is appended to the replacement name; the next check shows that a
  // name already ending in it does not get it twice.
  EXPECT_EQ(Browser::lookupHost("localhost", true, "box"), "box.local");
  EXPECT_EQ(Browser::lookupHost("localhost", true, "box.local"), "box.local");
  // With the flag off the name is used bare.
  EXPECT_EQ(Browser::lookupHost("localhost", false, "box"), "box");
  // A host that is not localhost keeps its text, port included, even with the flag set.
  EXPECT_EQ(Browser::lookupHost("server:8080", true, "box"), "server:8080");
  // Letter case and a trailing dot, which marks a fully qualified DNS name, do not count in the
  // comparison.
  EXPECT_TRUE(Browser::hostNamesMatch("Server.Local.", "server.local"));
  EXPECT_FALSE(Browser::hostNamesMatch("server.local", "server2.local"));
  // Two empty names do not match although the texts are equal, so a link without a host cannot be
  // paired with a server that has no name.
  EXPECT_FALSE(Browser::hostNamesMatch("", ""));
}

// The active range is the overlap of the sources: it begins at the latest start and ends at the
// earliest end, so every source has data throughout it.
TEST(ZQLSourceBrowserServersTest, TimeRangeLinksTakeTheRangeAllSourcesCover) {
  // ZqTimestamp is built from nanoseconds; the LL suffix keeps the product in 64 bits.
  const auto at = [](long long seconds) { return ZqTimestamp(seconds * 1000000000LL); };
  const auto source = [&](long long start, long long end, const std::string& path) {
    return ZqKeyValueList{{"start", at(start)}, {"end", at(end)}, {"filePath", path}};
  };
  const ZqKeyValueList one{
      {"ranges", ZqValueList().Add(ZqKeyValueList{
                     {"sources", ZqValueList().Add(source(10, 50, "/a.zql")).Add(source(20, 70, "/b.zql"))}})}};
  const auto range = Browser::relayRangeFromReply(one, at(0), at(100));
  // The result is optional, so it must be present before it is dereferenced below; ASSERT ends the
  // test otherwise.
  ASSERT_TRUE(range);
  // The sources cover 10 to 50 and 20 to 70, so the overlap runs from max(10, 20) = 20 to min(50,
  // 70) = 50.
  EXPECT_EQ(range->activeStart, at(20));
  EXPECT_EQ(range->activeEnd, at(50));
  // The total range comes from the arguments, here 0, and not from the earliest source, which
  // begins at 10.
  EXPECT_EQ(range->totalStart, at(0));
  // The files keep the order of the sources in the reply.
  EXPECT_EQ(range->files, (std::vector<std::string>{"/a.zql", "/b.zql"}));
  // Exactly one range is usable: with two there is no single overlap to take and with none there
  // is nothing to download, and both give an empty optional.
  const ZqKeyValueList two{{"ranges", ZqValueList().Add(ZqKeyValueList()).Add(ZqKeyValueList())}};
  EXPECT_FALSE(Browser::relayRangeFromReply(two, at(0), at(1)));
  EXPECT_FALSE(Browser::relayRangeFromReply(ZqKeyValueList{{"ranges", ZqValueList()}}, at(0), at(1)));
}

namespace rules = ZQLServerConfigRules;
using Navigation = ZQLServerConfigRules::Navigation;

// The decision depends on the link, the tab it was clicked in, the address of each tab's page and
// the server's host. It returns a kind, together with a tab or a text where that kind needs one.
TEST(ZQLServerConfigRulesTest, LinksGoToTheirPagesTabsDownloadsOrStay) {
  // The position in this list is the tab number: general is tab 0 and network is tab 1.
  const std::vector<std::string> pages = {rules::resolveUrl("/settings/general", "rec.local", 8080),
                                          rules::resolveUrl("/settings/network", "rec.local", 8080)};
  EXPECT_EQ(pages[0], "http://rec.local:8080/settings/general");
  // An address that already has a scheme and host is kept whole; the given host and port only
  // complete a bare path.
  EXPECT_EQ(rules::resolveUrl("https://other:9/x", "rec.local", 8080), "https://other:9/x");

  // A link from tab 0 to page 1 loads in tab 1 without returnPath, keeping the fragment.
  const Navigation routed = rules::decide(
      "http://rec.local:8080/settings/network?returnPath=%2Fa&mode=a&xreturnPathy=1#top", 0, pages, "rec.local");
  EXPECT_EQ(routed.kind, Navigation::Route);
  EXPECT_EQ(routed.tab, 1);
  // Of the three query parameters only mode is left: xreturnPathy goes too, as its name contains
  // returnPath. The text is the cleaned address the tab is to load.
  EXPECT_EQ(routed.text, "http://rec.local:8080/settings/network?mode=a#top");
  // Letter case of host and path does not count; a link in the page's own tab stays there.
  EXPECT_EQ(rules::decide("http://REC.local:8080/Settings/Network", 0, pages, "rec.local").tab, 1);
  // The link's page is the page of the clicked tab itself, so the view may follow it and no tab
  // has to change.
  EXPECT_EQ(rules::decide("http://rec.local:8080/settings/network", 1, pages, "rec.local").kind, Navigation::Allow);
  // A path that belongs to no tab is followed where it was clicked.
  EXPECT_EQ(rules::decide("http://rec.local:8080/elsewhere", 0, pages, "rec.local").kind, Navigation::Allow);
  // Unlike letter case, the port does count: 9090 is not 8080, so this is not the network page of
  // tab 1.
  EXPECT_EQ(rules::decide("http://rec.local:9090/settings/network", 0, pages, "rec.local").kind, Navigation::Allow);
  // Without pages nothing can match, and an empty list must not be indexed by the tab number.
  EXPECT_EQ(rules::decide("http://rec.local:8080/settings/network", 0, {}, "rec.local").kind, Navigation::Allow);
  // When the only parameter is removed its question mark goes too, so no dangling separator is
  // left in the address.
  EXPECT_EQ(rules::withoutReturnPath("http://h/p?returnPath=1"), "http://h/p");

  // The unescaped space in the link is intended: the path must come through the URL handling
  // unchanged.
  const Navigation recording =
      rules::decide("http://rec.local:8080/recording-files/rec/a b.zql", 0, pages, "rec.local");
  EXPECT_EQ(recording.kind, Navigation::DownloadRecording);
  // The /recording-files prefix is taken off and what remains is the recording's path on the
  // server, beginning with its slash.
  EXPECT_EQ(recording.text, "/rec/a b.zql");
  const Navigation package = rules::decide("http://rec.local:8080/packages/pkg.zip", 0, pages, "rec.local");
  EXPECT_EQ(package.kind, Navigation::DownloadFile);
  // For a package only the last part of the path is handed on, not the folder it lies in.
  EXPECT_EQ(package.text, "pkg.zip");
  // Another host's package or hash file is never fetched.
  EXPECT_EQ(rules::decide("http://elsewhere.example/pkg.zip", 0, pages, "rec.local").kind, Navigation::RefuseDownload);
  EXPECT_EQ(rules::decide("http://elsewhere.example/a.sha256", 0, pages, "rec.local").kind, Navigation::RefuseDownload);
}

// The number goes between the name and the extension and counts up from 1 until no file of that
// name exists.
TEST(ZQLServerConfigRulesTest, DownloadedFilesTakeTheNextFreeName) {
  const ZqTestTempFolder folder;
  const std::string dir = folder.Path().string();
  EXPECT_EQ(rules::findNextValidFilePath(dir, "pkg.zip"), dir + "/pkg.zip");
  // The unnamed stream is destroyed at the end of the statement, so the file is written and closed
  // before the next lookup.
  std::ofstream(folder.Path() / "pkg.zip") << "x";
  EXPECT_EQ(rules::findNextValidFilePath(dir, "pkg.zip"), dir + "/pkg 1.zip");
  std::ofstream(folder.Path() / "pkg 1.zip") << "x";
  EXPECT_EQ(rules::findNextValidFilePath(dir, "pkg.zip"), dir + "/pkg 2.zip");
}

// The pages of these servers are built from the protocol, the host and the version alone, with
// port 8080 and the version as a query parameter.
TEST(ZQLServerConfigRulesTest, OlderServersGetTheirFixedPages) {
  const rules::LegacyPages pages = rules::legacyPages("http:", "rec.local", "2.3.25");
  EXPECT_EQ(pages.clock, "http://rec.local:8080/time.html?version=2.3.25");
  EXPECT_EQ(pages.status, "http://rec.local:8080/system-status?version=2.3.25");
  EXPECT_EQ(pages.full, "http://rec.local:8080/?version=2.3.25");
  // The live parameter comes first, so the version is joined with an ampersand instead of a
  // question mark.
  EXPECT_EQ(pages.noLive, "http://rec.local:8080/?live=nolive&version=2.3.25");
  // For this product the version decides: 2.3.25 is the first of the two tested that counts,
  // 2.3.24 just below it does not.
  EXPECT_TRUE(rules::isFullServer("2.3.25", "Sentinel Server"));
  EXPECT_FALSE(rules::isFullServer("2.3.24", "Sentinel Server"));
  // The version is higher here but the product name has a 2 after it, so the name is not matched
  // by its beginning alone.
  EXPECT_FALSE(rules::isFullServer("2.4.0", "Sentinel Server 2"));
  // This product and the next count at a version below 2.3.25 and at one that cannot be read, so
  // the version is not what decides for them.
  EXPECT_TRUE(rules::isFullServer("1.0.0", "Benchkit One"));
  EXPECT_TRUE(rules::isFullServer("x", "Security Box"));
  // Where the version does decide, a text that cannot be read as one counts as not new enough.
  EXPECT_FALSE(rules::isFullServer("not a version", "Sentinel Server"));
  EXPECT_TRUE(rules::isMacServer("MacBook Pro"));
  EXPECT_FALSE(rules::isMacServer("mac mini"));
}

// First the links that are refused at once, then one that is accepted but whose server never
// appears, and last a new link after that attempt has ended.
TEST(ZQLSourceBrowserLinksTest, UnsupportedLinksAndUnknownServersAreSaid) {
  auto browser = std::make_shared<ZQLSourceBrowserViewController>();
  std::vector<std::string> errors;
  // Delayed tasks are kept here instead of on a timer, so the test plays five seconds of waiting
  // without any waiting.
  std::vector<std::function<void()>> delayed;
  browser->setErrorDisplay(
      [&](const std::string& title, const std::string& text) { errors.push_back(title + ": " + text); });
  browser->setDelayedDispatch([&](int milliseconds, std::function<void()> task) {
    EXPECT_EQ(milliseconds, 500);
    delayed.push_back(std::move(task));
  });
  const auto open = [&](const std::string& link) { browser->openRelayUrl(ZqURL::ParseURLComponents(link)); };
  // Links with a path but no parameters, with an unknown path, without a path, with an unreadable
  // start time or with a foreign scheme all end in the same message, which repeats the link.
  for (const std::string link :
       {"zqdownload://rec.local/single", "zqrelay://rec.local/other", "zqrelay://rec.local", "zqrelay://rec.local/file",
        "zqdownload://rec.local/multi?start=x", "http://rec.local/live"}) {
    // Cleared for each link so that the count of one below belongs to this link alone.
    errors.clear();
    open(link);
    ASSERT_EQ(errors.size(), 1u) << link;
    EXPECT_EQ(errors[0], "Error opening URL: Unsupported URL\n\n" + link);
  }
  errors.clear();
  open("zqrelay://rec.local/live/ARRAY-7/more");
  // The identifier is the path part right after live; further parts are ignored.
  EXPECT_EQ(browser->sourceIdentifierRequestedInUrl(), "ARRAY-7");
  EXPECT_TRUE(browser->openLiveUrlInProgress());
  EXPECT_TRUE(browser->indicatorShown());
  open("zqrelay://rec.local/live");  // ignored while the first one is being opened
  // Had the second link been taken, the identifier would now be the asterisk that a link without
  // one asks for, as the last check shows.
  EXPECT_EQ(browser->sourceIdentifierRequestedInUrl(), "ARRAY-7");
  // No server comes: ten more tries half a second apart, then the message.
  int tries = 0;
  while (!delayed.empty()) {
    // The task is moved out before it runs, because it may queue the next try: that push can
    // reallocate the vector, which would destroy a function still running inside it.
    auto task = std::move(delayed.front());
    delayed.erase(delayed.begin());
    task();
    ++tries;
  }
  EXPECT_EQ(tries, 10);
  // The whole list is compared, so the message must appear once and not after each try.
  EXPECT_EQ(errors, (std::vector<std::string>{"Error opening URL: Could not connect.\n\nhost: rec.local"}));
  // The attempt must clear its flag when it gives up; left set, it would make the browser ignore
  // each later link, such as the one opened below.
  EXPECT_FALSE(browser->openLiveUrlInProgress());
  EXPECT_FALSE(browser->indicatorShown());
  errors.clear();
  open("zqrelay://rec.local/live");
  // A live link that names no source asks for any source, written as an asterisk.
  EXPECT_EQ(browser->sourceIdentifierRequestedInUrl(), "*");
}

// A lookup searches at once and again every 0.5 s while time is left: a time-out above 0 gives
// at least a second search.
TEST(ZQLSourceBrowserLinksTest, ALookupSearchesAgainWhileItsTimeOutIsAboveZero) {
  struct Case {
    double timeoutSeconds;
    int searches;
  };
  // With 0.7 s the lookup searches at 0 s, has 0.7 s left and queues, searches with 0.2 s left and
  // queues again, then searches a third time with nothing left. With 0.5 s the second search
  // leaves exactly zero and is the last. 5 s gives 1 + 10 = 11.
  for (const Case& c : std::vector<Case>{{-1.0, 1}, {0.0, 1}, {0.3, 2}, {0.5, 2}, {0.7, 3}, {5.0, 11}}) {
    auto browser = std::make_shared<ZQLSourceBrowserViewController>();
    std::vector<std::function<void()>> delayed;
    browser->setDelayedDispatch([&](int milliseconds, std::function<void()> task) {
      EXPECT_EQ(milliseconds, 500);
      delayed.push_back(std::move(task));
    });
    int answers = 0;
    // Starts at one for the search made inside findConnectionToHost itself, which never passes
    // through the delayed queue; each queued task is counted as one more.
    int searches = 1;
    browser->findConnectionToHost("rec.local.", c.timeoutSeconds, [&](std::shared_ptr<ZqServerConnection> found) {
      // The browser has been given no servers, so the only possible answer is null.
      EXPECT_EQ(found, nullptr);
      ++answers;
    });
    while (!delayed.empty()) {
      auto task = std::move(delayed.front());
      delayed.erase(delayed.begin());
      ++searches;
      task();
    }
    EXPECT_EQ(searches, c.searches) << c.timeoutSeconds;
    // The callback comes exactly once for each lookup, also when the time-out is zero or negative
    // and nothing was queued.
    EXPECT_EQ(answers, 1) << c.timeoutSeconds;
  }
}

// A refusal may carry the signature of the server's function before the reason or in parentheses
// after it, and the word Refused; only the reason is to be shown.
TEST(ZQLSourceBrowserServersTest, ARefusalShowsTheServersReasonWithoutTheCodesText) {
  struct Case {
    const char* refusal;
    const char* reason;
  };
  // Parentheses that belong to the reason must survive: the (1) in the first file name and the (2)
  // of the disk stay, while the parameter list of a signature and the trailing part beginning with
  // (@ go. A text with nothing to remove comes back unchanged.
  const Case cases[] = {
      {"ZqKeyValueList RecordingArchive::DeleteFile(std::string) Refused: /r/a (1).vel is not an indexed recording",
       "/r/a (1).vel is not an indexed recording"},
      {"Cannot delete an ongoing recording. (@ZqKeyValueList RecordingArchive::DeleteFile(std::string))",
       "Cannot delete an ongoing recording."},
      {"void Store::Remove(const std::string &) const disk busy", "disk busy"},
      {"Refused: a link", "a link"},
      {"Failed deletion", "Failed deletion"},
      {"Disk (2) is read-only", "Disk (2) is read-only"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Browser::refusalReason(c.refusal), c.reason) << c.refusal;
  }
}

// A server of another kind than the network one: the browser only remembers it.
class FakeServer : public ZqServer {
 public:
  // The name appears in the messages and on the tabs; the local flag is what makes the browser
  // leave deletions to this computer.
  FakeServer(std::string name, bool local) : mName(std::move(name)), mLocal(local) {}
  int GetType() const override { return 1; }
  std::shared_ptr<ZqServerDeviceDescription> GetDescription() const override { return nullptr; }
  std::string GetProtocol() const override { return "http:"; }
  std::string GetName() const override { return mName; }
  std::string GetIpv4Address() const override { return ""; }
  ProductInfo GetProductInfo() const override { return {}; }
  bool IsLocal() const override { return mLocal; }
  bool IsReady() const override { return true; }
  // Kept until the test answers them.
  void DeleteFile(const std::string& path, std::function<void(const ZqKeyValueList&)> reply) override {
    // Nothing is answered here, so a test chooses when and in which order the replies arrive.
    deletes.emplace_back(path, std::move(reply));
  }
  std::shared_ptr<ZqFileDownload> DownloadFile(const std::string&, const std::string&) override { return nullptr; }
  std::shared_ptr<ZqFileHash> HashFile(const std::string&) override { return nullptr; }

  // The requests in the order they were made, each with its path and the reply function still to
  // be called.
  std::vector<std::pair<std::string, std::function<void(const ZqKeyValueList&)>>> deletes;

 private:
  std::string mName;
  bool mLocal;
};

// The archive pointer is empty, so the model has no archive behind it. The path is what the
// deletion tests depend on, since it is what the server is asked to delete.
std::shared_ptr<ZQLFileModel> ServerFile(const std::string& path) {
  return std::make_shared<ZQLSingleSourceModel>(
      ZqSourceFile(ZqSourceType::ZqlArrayRecording, "far-away", path, "id", ZqTimestamp(1), ZqTimestamp(2), {}),
      std::weak_ptr<ZqRemoteSourceArchive>());
}

// The current server deletes its own files, groups through their parts, never to the Trash; once
// it has answered them all, what it refused is said with its reasons. This computer's folder and
// no server ask nothing.
TEST(ZQLSourceBrowserServersTest, TheServerDeletesItsFilesAndItsRefusalsAreSaid) {
  auto browser = std::make_shared<ZQLSourceBrowserViewController>();
  std::vector<std::string> said;
  browser->setErrorDisplay(
      [&](const std::string& title, const std::string& text) { said.push_back(title + " / " + text); });
  const auto remote = std::make_shared<FakeServer>("Recorder 7", false);
  // The group has an empty range and no file of its own; only its two parts can lead to requests.
  const auto group = std::make_shared<ZQLSourceGroupModel>(ZqSourceRange{});
  group->addSubmodel(ServerFile("/srv/b.zql"));
  group->addSubmodel(ServerFile("/srv/c.zql"));

  // No server is selected yet, so this must neither crash nor report anything.
  browser->deleteItems({ServerFile("/srv/a.zql")}, false);
  browser->serverSelected(std::make_shared<FakeServer>("Local disk", true));
  browser->deleteItems({ServerFile("/srv/a.zql")}, false);
  EXPECT_TRUE(said.empty());

  browser->serverSelected(remote);
  browser->deleteItems({ServerFile("/srv/a.zql"), group, ServerFile("/srv/e.zql")}, true);
  // Three items make four requests, because the group is replaced by its parts b and c at its own
  // place between a and e. The count is asserted since the entries are indexed below.
  ASSERT_EQ(remote->deletes.size(), 4u);
  EXPECT_EQ(remote->deletes[0].first, "/srv/a.zql");
  EXPECT_EQ(remote->deletes[1].first, "/srv/b.zql");
  EXPECT_EQ(remote->deletes[2].first, "/srv/c.zql");
  // The answers come in another order than the requests and use different keys: exception, status
  // and error can each carry a refusal.
  remote->deletes[1].second(
      ZqKeyValueList{{"command", "com.brellix.storage.StorageModule.DeleteFile"}, {"exception", "Refused: a link"}});
  // This status is the one that means success; the other status below is shown as a reason for
  // failure.
  remote->deletes[0].second(ZqKeyValueList{{"status", "File deleted"}});
  remote->deletes[2].second(ZqKeyValueList{{"status", "Failed deletion"}});
  EXPECT_TRUE(said.empty()) << "said once every file has its answer";
  remote->deletes[3].second(ZqKeyValueList{{"error", "not found"}});
  // The deleted a.zql is not named, and the reason for b.zql has lost its Refused, as in the test
  // of refusalReason.
  EXPECT_EQ(said, std::vector<std::string>{"Delete failed / The server 'Recorder 7' did not delete\n"
                                           "'/srv/b.zql': a link\n"
                                           "'/srv/c.zql': Failed deletion\n"
                                           "'/srv/e.zql': not found"});

  // Answered requests are dropped so that the indexes below start again at zero.
  remote->deletes.clear();
  said.clear();
  browser->deleteItems({ServerFile("/srv/d.zql")}, false);
  ASSERT_EQ(remote->deletes.size(), 1u);
  remote->deletes[0].second(ZqKeyValueList{{"status", "File deleted"}});
  // A deletion that fully succeeds is silent.
  EXPECT_TRUE(said.empty());

  // Ten refusals are named, the others counted.
  remote->deletes.clear();
  ZQLSourceBrowserViewController::Models many;
  // The names run from 0 to 11, so the tenth and last one to be named is 9.zql.
  for (int index = 0; index < 12; ++index) many.push_back(ServerFile("/srv/" + std::to_string(index) + ".zql"));
  browser->deleteItems(many, false);
  ASSERT_EQ(remote->deletes.size(), 12u);
  for (auto& [path, reply] : remote->deletes) reply(ZqKeyValueList{{"error", "busy"}});
  ASSERT_EQ(said.size(), 1u);
  // One line break ends the heading and one follows each of the ten named files, 1 + 10 = 11; the
  // closing line about the 12 - 10 = 2 others has none.
  EXPECT_EQ(std::count(said.front().begin(), said.front().end(), '\n'), 11);
  EXPECT_NE(said.front().find("'/srv/9.zql': busy\nand 2 more files"), std::string::npos) << said.front();
}

// A page's download link: only a recording the browser lists is downloaded, as if it was chosen.
TEST(ZQLSourceBrowserServersTest, APagesLinkDownloadsOnlyARecordingTheBrowserLists) {
  auto browser = std::make_shared<ZQLSourceBrowserViewController>();
  std::vector<std::string> said;
  browser->setErrorDisplay(
      [&](const std::string& title, const std::string& text) { said.push_back(title + " / " + text); });
  // This list is the only thing that makes a path downloadable by link.
  browser->updateUiWithAvailableSources({ZqSourceFile(ZqSourceType::ZqlArrayRecording, "far-away", "/srv/a.zql", "id",
                                                      ZqTimestamp(1), ZqTimestamp(2), {})});
  ASSERT_EQ(browser->files().size(), 1u);
  // Paths are compared as plain text: the second and third would lead to a.zql on a file system or
  // come close to it, yet neither is the listed text.
  for (const char* unlisted : {"/srv/b.zql", "/srv/./a.zql", "/srv/a.zql/", "/etc/passwd", ""}) {
    browser->startDownloadOfPath(unlisted);
  }
  // The message is evaluated only when the check fails, which means that said has a first entry.
  EXPECT_TRUE(said.empty()) << said.front();
  // Without a download partition the listed one meets the refusal a chosen one meets.
  browser->startDownloadOfPath("/srv/a.zql");
  // This error is the sign that the path was found and passed on to the download; the unlisted
  // ones above never got this far.
  EXPECT_EQ(said, std::vector<std::string>{"There is not enough space to download the file. / a.zql"});
}

TEST(ZQLServerDiscoveryControllerTest, TabsFollowTheServersAndALostServerGivesWayToTheFirst) {
  auto browser = std::make_shared<ZQLSourceBrowserViewController>();
  auto strip = std::make_shared<ZQLServerDiscoveryController>();
  strip->setSourceController(browser);
  // Starts at a value no strip can have, so the zero expected below proves that the callback was
  // called.
  int height = -1;
  int reloads = 0;
  // The strip reports through these callbacks: one for a changed list, one for its height; the
  // third is left empty here.
  strip->setStripDisplay({[&] { ++reloads; }, [&](int h) { height = h; }, {}});
  const auto local = std::make_shared<FakeServer>("Local disk", true);
  const auto remote = std::make_shared<FakeServer>("Recorder 7", false);
  // Without a main queue the hand-over to the main thread runs at once.
  strip->serversChanged({local});
  // With one server there is nothing to choose between, so the strip takes no height; a second
  // server brings it to 40.
  EXPECT_EQ(height, 0);
  EXPECT_EQ(browser->currentServer(), local) << "the first server is selected";
  strip->serversChanged({local, remote});
  EXPECT_EQ(height, 40);
  ASSERT_EQ(strip->serverCount(), 2u);
  EXPECT_EQ(strip->nameForIndex(1), "Recorder 7");
  EXPECT_TRUE(strip->isLocalAt(0));
  // A click must move both states together, the strip's index and the browser's current server.
  strip->clickedIndex(1);
  EXPECT_EQ(browser->currentServer(), remote);
  EXPECT_EQ(strip->selectedIndex(), 1);
  strip->serversChanged({local});  // the server went away
  // The selected server is gone from the list, so the browser must not hold on to it and falls
  // back to the first one left.
  EXPECT_EQ(browser->currentServer(), local);
  EXPECT_EQ(height, 0);
  // Only that the list was reloaded is required; how often is left open.
  EXPECT_GT(reloads, 0);
}

}  // namespace

}  // namespace zqlsource_browser_servers_test
