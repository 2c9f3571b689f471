/*
 * Decides what the web views of the server configuration do with an address and which pages a
 * server offers. The functions keep no state and work from their arguments, apart from the file
 * name search, which looks at the disk. Addresses are split by ZqURL and compared in folded form,
 * so case does not matter in scheme, host and path.
 */
#include <shell/panels/ZQLServerConfigRules.h>

#include <zqf/network/socket/ZqURL.h>
#include <zqf/version/ZqVersion.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>

namespace {

constexpr const char* kRecordingFiles = ":8080/recording-files";

std::string Folded(std::string text) {
  // The unsigned char parameter is needed because std::tolower is undefined for negative values
  // other than EOF.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

struct Parts {
  std::string scheme, host, port, path;
};

Parts PartsOf(const std::string& url) {
  const ZqURL parsed = ZqURL::ParseURLComponents(url);
  Parts parts{Folded(parsed.scheme), "", "", Folded(parsed.path)};
  try {
    const ZqURL::AuthorityParts authority = parsed.SplitAuthority();
    parts.host = Folded(authority.host);
    parts.port = authority.port;
  } catch (const std::exception&) {
    // If the authority cannot be split, its whole text stands as the host and the port stays
    // empty.
    parts.host = Folded(parsed.authority);
  }
  return parts;
}

}  // namespace

namespace ZQLServerConfigRules {

// Fills in what the address lacks and keeps what it has: with host "box" and port 8080, a missing
// authority becomes "box:8080". A relative path gets a slash, as it would otherwise run into the
// port.
std::string resolveUrl(const std::string& address, const std::string& hostName, int port) {
  ZqURL url = ZqURL::ParseURLComponents(address);
  if (url.authority.empty()) url.authority = hostName + ":" + std::to_string(port);
  if (url.scheme.empty()) url.scheme = "http";
  if (!url.path.empty() && url.path.front() != '/') url.path = "/" + url.path;
  return url.ToString();
}

std::string withoutReturnPath(const std::string& url) {
  const ZqURL parsed = ZqURL::ParseURLComponents(url);
  std::string kept;
  std::size_t start = 0;
  const std::string& query = parsed.query;
  // Walks the pairs between the ampersands and drops empty ones and those whose name contains
  // "returnPath": "a=1&returnPath=x&b=2" becomes "a=1&b=2". After the last pair, start lies beyond
  // the end and the loop stops.
  while (start <= query.size() && !query.empty()) {
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string pair = query.substr(start, end - start);
    const std::string name = pair.substr(0, pair.find('='));
    if (!pair.empty() && name.find("returnPath") == std::string::npos) kept += (kept.empty() ? "" : "&") + pair;
    start = end + 1;
  }
  std::string text = parsed.scheme.empty() ? "" : parsed.scheme + "://";
  text += parsed.authority + parsed.path;
  if (!kept.empty()) text += "?" + kept;
  if (!parsed.fragment.empty()) text += "#" + parsed.fragment;
  return text;
}

// The order of the tests decides: recordings first, then downloads, then the pages of other views.
// An empty result leaves the address to the current view.
Navigation decide(const std::string& url, int viewIndex, const std::vector<std::string>& pages,
                  const std::string& serverHost) {
  const std::size_t marker = url.find(kRecordingFiles);
  if (marker != std::string::npos) {
    // Keeps what follows the marker, so ":8080/recording-files/a.bin" yields "/a.bin".
    return {Navigation::DownloadRecording, url.substr(marker + std::string(kRecordingFiles).size()), -1};
  }
  if (url.find(".zip") != std::string::npos || url.find(".sha") != std::string::npos) {
    const Parts parts = PartsOf(url);
    const std::string name = std::filesystem::path(ZqURL::ParseURLComponents(url).path).filename().string();
    // Only the configured server's own files, never any page's link to another host.
    const bool ownHost = !parts.host.empty() && Folded(serverHost) == parts.host;
    if (!ownHost || name.empty()) return {Navigation::RefuseDownload, url, -1};
    return {Navigation::DownloadFile, name, -1};
  }
  if (pages.empty()) return {};
  const Parts target = PartsOf(url);
  for (std::size_t k = 0; k < pages.size(); ++k) {
    // The view's own page is skipped, since going there needs no change of view.
    if (static_cast<int>(k) == viewIndex) continue;
    const Parts page = PartsOf(pages[k]);
    // Query and fragment are not compared, so a page matches whatever its parameters are.
    if (page.scheme == target.scheme && page.host == target.host && page.port == target.port &&
        page.path == target.path) {
      return {Navigation::Route, withoutReturnPath(url), static_cast<int>(k)};
    }
  }
  return {};
}

std::string findNextValidFilePath(const std::string& folder, const std::string& name) {
  const std::filesystem::path first = std::filesystem::path(folder) / name;
  std::filesystem::path candidate = first;
  std::filesystem::path base = first;
  base.replace_extension();
  std::string extension = std::filesystem::path(name).extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  std::error_code error;
  // Tries "log.txt", "log 1.txt", "log 2.txt" and so on. symlink_status does not follow links, so
  // a dangling link also counts as taken.
  for (int number = 1; number <= 100 && std::filesystem::exists(std::filesystem::symlink_status(candidate, error));
       ++number) {
    candidate = base.string() + " " + std::to_string(number) + (extension.empty() ? "" : "." + extension);
  }
  return candidate.string();
}

LegacyPages legacyPages(const std::string& protocol, const std::string& hostName, const std::string& version) {
  const std::string root = protocol + "//" + hostName + ":8080/";
  return {root + "time.html?version=" + version, root + "system-status?version=" + version,
          root + "?version=" + version, root + "?live=nolive&version=" + version};
}

bool isFullServer(const std::string& version, const std::string& deviceName) {
  // rfind at position 0 tests for a prefix, so these names may carry any suffix, and their version
  // is not examined.
  if (deviceName.rfind("Benchkit", 0) == 0 || deviceName.rfind("Security", 0) == 0) return true;
  if (deviceName != "Sentinel Server") return false;
  try {
    return ZqVersion(version) >= ZqVersion(2, 3, 25, "");
  } catch (const std::exception&) {
    // A version that cannot be parsed counts as too old.
    return false;
  }
}

bool isMacServer(const std::string& hardware) { return hardware.find("Mac") != std::string::npos; }

}  // namespace ZQLServerConfigRules
