// The source browser's links to a recording server's recordings ("zqrelay" and "zqdownload"): the
// host they name, the relayed range a relay link plays, and the range a download link queues for
// export with the text of its panel.
#include <shell/browser/controller/ZQLSourceBrowserViewController.h>

#include "shell/browser/controller/ZQLServerReplies.h"

#include <shell/glue/ZQLCocoaDispatch.h>

#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/serverclient/connection/ZqServerConnection.h>
#include <core/session/FileSessionResource.h>
#include <core/session/LiveSessionResource.h>
#include <core/session/SignalPathSessionResource.h>

#include <zqf/log/ZqLog.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <exception>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Prefix for the log lines of openRelayUrl, including those written later from its connection
// callbacks.
constexpr const char* kLinkMethod = "-[ZQLSourceBrowserViewController openRelayUrl:]";
constexpr const char* kRangeReplyMethod =
    "auto ZQLSourceBrowserViewController::openRelayUrl:::(anonymous class)::operator()(ZqKeyValueList) const";

using ZQLServerReplies::IsType;
using ZQLServerReplies::ServerSessionResource;

}  // namespace

// Only the exact text "localhost" is replaced; any other host, even "LOCALHOST", comes back
// unchanged. With thisHost "studio", a relay link gets "studio.local" and a download link gets
// "studio". A thisHost that already ends in ".local" is not given the suffix twice.
std::string ZQLSourceBrowserViewController::lookupHost(const std::string& host, bool relay,
                                                       const std::string& thisHost) {
  if (host != "localhost") return host;
  if (!relay) return thisHost;
  const std::string suffix = ".local";
  // The length test has to come first: the sizes are unsigned, so for a three-letter name 3 - 6
  // would wrap to a huge position and compare would throw std::out_of_range.
  const bool hasSuffix =
      thisHost.size() >= suffix.size() && thisHost.compare(thisHost.size() - suffix.size(), suffix.size(), suffix) == 0;
  return hasSuffix ? thisHost : thisHost + suffix;
}

// Returns nullopt unless the reply holds exactly one range that is itself a key-value list. The
// start and end of the link pass through as given, and only the active bounds and the files come
// from the reply. A range without a "sources" list is still a result, with no files.
std::optional<ZQLSourceBrowserViewController::RelayRange> ZQLSourceBrowserViewController::relayRangeFromReply(
    const ZqKeyValueList& reply, ZqTimestamp start, ZqTimestamp end) {
  if (!IsType(reply, "ranges", ZqValue::ZqValueType::ValueList)) return std::nullopt;
  const ZqValueList& ranges = reply.Get("ranges").GetValueList();
  // The count is tested before ranges[0] is touched, so an empty list never reaches the index.
  if (std::distance(ranges.begin(), ranges.end()) != 1 ||
      ranges[0].GetValueType() != ZqValue::ZqValueType::KeyValueList) {
    return std::nullopt;
  }
  const ZqKeyValueList& range = ranges[0].GetKeyValueList();
  // The distant past and future are neutral starting values: the first source time met by max or
  // min replaces them. They remain if no source carries a time.
  RelayRange result{start, end, ZqTimestamp::DistantPast(), ZqTimestamp::DistantFuture(), {}};
  if (IsType(range, "sources", ZqValue::ZqValueType::ValueList)) {
    for (const ZqValue& entry : range.Get("sources").GetValueList()) {
      if (entry.GetValueType() != ZqValue::ZqValueType::KeyValueList) continue;
      const ZqKeyValueList& source = entry.GetKeyValueList();
      if (IsType(source, "start", ZqValue::ZqValueType::TimeStamp)) {
        // The latest start and the earliest end are kept, which is the stretch all timed sources
        // share. Sources covering 10 to 40 and 20 to 60 give 20 to 40. Sources that do not
        // overlap, such as 10 to 20 and 30 to 40, give a start of 30 and an end of 20.
        result.activeStart = std::max(result.activeStart, source.Get("start").GetTimeStamp());
      }
      if (IsType(source, "end", ZqValue::ZqValueType::TimeStamp)) {
        result.activeEnd = std::min(result.activeEnd, source.Get("end").GetTimeStamp());
      }
      // The three fields are tested independently, so a source without a path still narrows the
      // active range but adds no file. Paths keep the order of the reply, and duplicates stay.
      if (IsType(source, "filePath", ZqValue::ZqValueType::String)) {
        result.files.push_back(source.Get("filePath").GetString());
      }
    }
  }
  return result;
}

// Gives nullopt until a download link has stored its connection. The server name and the source
// count come from the stored export state, while the duration comes from the caller's arguments,
// so the caller has to pass the range that belongs to the current queue.
std::optional<std::string> ZQLSourceBrowserViewController::timeRangeExportText(ZqTimestamp start,
                                                                               ZqTimestamp end) const {
  if (!mTimeRangeExportConnection) return std::nullopt;
  // Subtracting before the cast keeps large absolute times from losing their low digits in a
  // double. A difference of 90000000000 ns becomes 90 seconds.
  const double seconds = static_cast<double>(end.GetNanoSeconds() - start.GetNanoSeconds()) * 1e-9;
  return "Export recorded data within a time-range from the server '" + mTimeRangeExportConnection->GetCommonName() +
         "'.\n\nThere are " + std::to_string(mTimeRangeExportQueue.size()) +
         " recorded sources within the active time range of about " + ZqlFileUtils::GetHumanFriendlyDuration(seconds) +
         ".";
}

// The URL is ignored, which is why the connection callbacks can pass an empty ZqURL. Whatever the
// user should see has to be in the text.
void ZQLSourceBrowserViewController::LinkFailed(const ZqURL& /*url*/, const std::string& text) {
  showError("Error opening URL", text);
}

// Picks a branch by scheme and first path component, then leaves the rest to the callback of
// findConnectionToHost. Returning from here therefore does not mean that the link has opened; the
// indicator and the progress flags carry the state until the callback ends.
void ZQLSourceBrowserViewController::openRelayUrl(ZqURL url) {
  const std::string host = url.authority;
  const std::vector<std::string>& parts = url.pathComponents;
  // A link without a path yields an empty string, which matches no branch and ends in the
  // unsupported message.
  const std::string first = parts.empty() ? "" : parts[0];
  const std::string unsupported = "Unsupported URL\n\n" + url.ToString();
  const std::string thisHost = ZqPlatform::GetInstance()->GetHostname();
  const std::string notConnected = "Could not connect.\n\nhost: " + host;
  // The callbacks hold this pointer, so the controller lives until they are done. It requires that
  // a shared_ptr already owns the controller.
  auto self = shared_from_this();
  // Captures by reference, so it may be called only while this function runs. The connection
  // callbacks copy what they need instead.
  const auto parameterError = [&](const std::exception& error) {
    ZqPrintError("%s Error parsing URL parameters %s", kLinkMethod, error.what());
    LinkFailed(url, unsupported);
  };
  if (url.scheme == "zqrelay") {
    // A relay link that arrives while another open is under way is dropped without a message, and
    // before the selection is cleared.
    if (mOpenLiveUrlInProgress || mOpenFileUrlInProgress || mOpenFileInProgress) return;
    clearSelection();
    if (mIsRecording) {
      showError("Recording in progress", "File selection is not possible when recording");
      return;
    }
    if (first == "live") {
      // "live/abc" requests "abc", while "live" alone requests "*".
      mSourceIdentifierRequestedInUrl = parts.size() >= 2 ? parts[1] : "*";
      ZqPrintMessage("%s Requested host %s and source %s", kLinkMethod, host.c_str(),
                     mSourceIdentifierRequestedInUrl.c_str());
      showIndicator("Connecting to " + host);
      setProgress(-1.0);
      // Set before the search starts so that the guard above drops further relay links. Both
      // outcomes of the callback must clear it, or later relay links would be ignored.
      mOpenLiveUrlInProgress = true;
      findConnectionToHost(lookupHost(host, true, thisHost), 5.0,
                           [self, notConnected](std::shared_ptr<ZqServerConnection> connection) {
                             if (!connection) {
                               self->LinkFailed(ZqURL(), notConnected);
                               self->hideIndicator();
                               self->mOpenLiveUrlInProgress = false;
                               return;
                             }
                             if (self->mServerSelector) self->mServerSelector(connection->GetHostName());
                             // A recording playing is left with its view kept.
                             self->LeaveOpenedRecording();
                             // The old selection is dropped before the live resource receives the
                             // new connection, and the new one is made only once the identifier is
                             // known.
                             self->selectResource(SignalPathSessionResource::kSourceNone, "");
                             // Stays "*" when there is no live resource, no synchronizer, no
                             // synced source or an empty first source.
                             std::string identifier = "*";
                             if (const auto live = ServerSessionResource<LiveSessionResource>(self->mSession)) {
                               live->SetServerConnection(connection);
                               if (const auto sync = live->GetStreamDataSynchronizer()) {
                                 const auto sources = sync->GetSyncedSources();
                                 if (!sources.empty() && sources.front().source) {
                                   identifier = sources.front().source->GetUniqueIdentifier();
                                 }
                               }
                             }
                             self->selectResource(LiveSessionResource::kResourceKey, identifier);
                             self->hideIndicator();
                             self->mOpenLiveUrlInProgress = false;
                           });
      return;
    }
    if (first == "file") {
      std::string path;
      try {
        const ZqKeyValueList query = url.ParseQueryParams();
        path = query.Get("path").GetString();
      } catch (const std::exception& error) {
        // Nothing has to be undone here, because the indicator and the progress flag are set only
        // after the query has been read.
        parameterError(error);
        return;
      }
      showIndicator("Connecting to " + host);
      setProgress(-1.0);
      mOpenFileUrlInProgress = true;
      findConnectionToHost(
          lookupHost(host, true, thisHost), 5.0,
          [self, notConnected, path](std::shared_ptr<ZqServerConnection> connection) {
            if (!connection) {
              self->LinkFailed(ZqURL(), notConnected);
              self->mOpenFileUrlInProgress = false;
              self->hideIndicator();
              return;
            }
            // A recording playing is left with its view kept.
            self->LeaveOpenedRecording();
            self->selectResource(SignalPathSessionResource::kSourceNone, "");
            if (self->mServerSelector) self->mServerSelector(connection->GetHostName());
            self->showFileDetailsView();
            std::string identifier = "*";
            if (const auto file = ServerSessionResource<FileSessionResource>(self->mSession)) {
              // An exception from any of these steps is logged, and the selection below still
              // takes place, with "*" if no identifier was found by then.
              try {
                file->SetServerConnection(connection);
                const ZqKeyValueList opened = file->HandleCommand("OpenFile", ZqKeyValueList{{"filename", path}});
                // The details, the file report and the range export name the
                // server's recording from now on.
                if (opened.GetDefault("status", ZqValue(std::string())).ConvertToString() == "opening file") {
                  // Path and server name are set together, and only on this exact status. A reply
                  // without a status reads as an empty string and leaves both untouched.
                  self->mOpenedPath = path;
                  self->mOpenedServer = connection->GetCommonName();
                }
                file->HandleCommand("StartReading", ZqKeyValueList());
                if (const auto sync = file->GetStreamDataSynchronizer()) {
                  const auto sources = sync->GetSyncedSources();
                  if (!sources.empty() && sources.front().source) {
                    identifier = sources.front().source->GetUniqueIdentifier();
                  }
                }
              } catch (const std::exception& error) {
                ZqPrintError("%s %s", kLinkMethod, error.what());
              }
            }
            try {
              self->selectResource(FileSessionResource::kResourceKey, identifier);
            } catch (const std::exception& error) {
              ZqPrintError("%s %s", kLinkMethod, error.what());
              self->ForgetOpenedRecording();
            }
            if (!self->mOpenedPath.empty()) self->mOpenedFileChanged(self->mOpenedPath);
            // Both try blocks above catch std::exception, so a failed open or selection still gets
            // here and releases the flag and the indicator.
            self->mOpenFileUrlInProgress = false;
            self->hideIndicator();
          });
      return;
    }
    LinkFailed(url, unsupported);
    return;
  }
  // Download links pass neither the in-progress guard nor the recording check of the relay branch.
  if (url.scheme == "zqdownload" && first == "multi") {
    ZqTimestamp start, end, current;
    try {
      // All three times are read before anything is shown; "current" goes only to the log line
      // below.
      const ZqKeyValueList query = url.ParseQueryParams();
      start = query.Get("start").GetTimeStamp();
      end = query.Get("end").GetTimeStamp();
      current = query.Get("current").GetTimeStamp();
    } catch (const std::exception& error) {
      parameterError(error);
      return;
    }
    ZqPrintMessage("%s params: start:%s, end:%s, current:%s", kLinkMethod,
                   start.GetFormattedString(9, false, false).c_str(), end.GetFormattedString(9, false, false).c_str(),
                   current.GetFormattedString(9, false, false).c_str());
    showIndicator("Connecting to " + host);
    setProgress(-1.0);
    const std::string text = url.ToString();
    findConnectionToHost(
        lookupHost(host, false, thisHost), 5.0,
        [self, notConnected, start, end, text](std::shared_ptr<ZqServerConnection> connection) {
          if (!connection) {
            self->LinkFailed(ZqURL(), notConnected);
            self->mOpenFileUrlInProgress = false;
            self->hideIndicator();
            return;
          }
          if (const auto file = ServerSessionResource<FileSessionResource>(self->mSession)) {
            file->SetServerConnection(connection);
          }
          // Kept as a member because timeRangeExportText takes the server name from it after this
          // callback has ended.
          self->mTimeRangeExportConnection = connection;
          try {
            connection->SendWebSocketCommand(
                "com.brellix.storage.StorageModule", "ListSourceRanges", ZqKeyValueList{{"start", start}, {"end", end}},
                [self, start, end, text](const ZqKeyValueList& reply) {
                  ZqPrintMessage("%s", ZqValue(reply).ToJson(true).c_str());
                  const std::optional<RelayRange> range = relayRangeFromReply(reply, start, end);
                  if (!range) {
                    ZqPrintError("%s Failed to find ranges requestd by download url: %s", kRangeReplyMethod,
                                 text.c_str());
                    // Changes to the view go through dispatchAsync instead of being made directly
                    // in the reply callback.
                    ZQLCocoaDispatch::dispatchAsync([self] { self->hideIndicator(); });
                    return;
                  }
                  // Index 0 exists here, since relayRangeFromReply gave a result only for a list
                  // of exactly one range.
                  ZqPrintMessage("range %s", ZqValue(reply.Get("ranges").GetValueList()[0]).ToJson(true).c_str());
                  ZQLCocoaDispatch::dispatchAsync([self, range] {
                    // The queue is replaced before mRelayRangeDisplay runs, so a panel text built
                    // from there counts the files of this link.
                    self->mTimeRangeExportQueue = range->files;
                    // When the export ends the file resource lets go of the server.
                    const std::weak_ptr<ZQLSourceBrowserViewController> weak = self;
                    // The controller stores this function itself, so capturing self would form a
                    // cycle that keeps it alive. With the weak pointer the function does nothing
                    // once the controller is gone.
                    self->mTimeRangeExportDoneFn = [weak] {
                      const auto browser = weak.lock();
                      if (!browser) return;
                      if (const auto file = ServerSessionResource<FileSessionResource>(browser->mSession)) {
                        file->ClearServerConnection();
                      }
                    };
                    self->hideIndicator();
                    if (self->mRelayRangeDisplay) self->mRelayRangeDisplay(*range);
                  });
                });
          } catch (const std::exception& error) {
            ZqPrintError("%s %s", kLinkMethod, error.what());
            // If sending throws, the reply callback cannot be relied on to hide the indicator, so
            // it is hidden here.
            self->hideIndicator();
          }
        });
    return;
  }
  // Reached by any other scheme, and by "zqdownload" links whose first component is not "multi".
  LinkFailed(url, unsupported);
}
