#pragma once

#include <string>
#include <vector>

// What the configuration windows of a recording server decide without their web views: the
// addresses of the pages, where a link in a page goes, the names of downloaded files and which
// servers have which pages. Any thread.
namespace ZQLServerConfigRules {

// A page address that lacks a host gets the server's host and port; one without a scheme gets
// "http".
std::string resolveUrl(const std::string& address, const std::string& hostName, int port);

struct Navigation {
  enum Kind {
    Allow,              // the view goes there
    DownloadRecording,  // text: the recording's path on the server
    DownloadFile,       // text: the file's name; downloaded after the user agreed
    RefuseDownload,     // a package or hash file of another host: nothing happens
    Route,              // tab: the page's tab, text: the address it loads
  };
  Kind kind = Allow;
  std::string text;
  int tab = -1;
};

// The navigation to `url` in the web view of tab `viewIndex`, with the resolved page addresses.
// Recording-file links (":8080/recording-files") are downloaded by the browser; package and hash
// files (".zip", ".sha") only from the server's own host; a link to another tab's page is loaded
// in that tab without its "returnPath" parameters, keeping its fragment.
Navigation decide(const std::string& url, int viewIndex, const std::vector<std::string>& pages,
                  const std::string& serverHost);

// The address without its parameters whose names hold "returnPath".
std::string withoutReturnPath(const std::string& url);

// The folder joined with the name, or "<base> <n>.<ext>" (n from 1 to 100) while that exists.
std::string findNextValidFilePath(const std::string& folder, const std::string& name);

// The older servers' fixed pages on port 8080.
struct LegacyPages {
  std::string clock;
  std::string status;
  std::string full;
  std::string noLive;
};
LegacyPages legacyPages(const std::string& protocol, const std::string& hostName, const std::string& version);
// A server with the status page and the live recording page: "Sentinel Server" from 2.3.25 on,
// or a device name beginning with "Benchkit" or "Security". A version that cannot be read counts
// as too old.
bool isFullServer(const std::string& version, const std::string& deviceName);
// Mac servers have no time page and no software upload.
bool isMacServer(const std::string& hardware);

}  // namespace ZQLServerConfigRules
