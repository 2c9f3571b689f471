#pragma once

#include <shell/glue/ZQLSubController.h>

#include <zqf/signal/ZqScopedConnection.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

class SourceQueryResult;
class StreamGroupSource;

// The browser of live arrays and recordings. This form has no pane yet: once its session is set
// up it connects, once, to the first live microphone array (as choosing the live source does),
// the moment one is among the live sources.
class ZQLSourceBrowserViewController : public ZQLSubController,
                                       public std::enable_shared_from_this<ZQLSourceBrowserViewController> {
 public:
  using LiveSourceSelection = std::function<void(std::shared_ptr<StreamGroupSource>)>;

  void setSession(std::shared_ptr<Session> session, ZqEngine* engine) override;
  void clearSession() override;
  // Starts listening for live arrays.
  void controllerSetupComplete() override;

  // Selects the first live microphone array when there is one; nothing otherwise. Main thread.
  void connectToLive();
  // Watches these live sources until the first microphone array among them is selected.
  void listenForLiveSources(std::shared_ptr<SourceQueryResult> sources);
  // Where the selected live source goes, on the main thread.
  void setLiveSourceSelection(LiveSourceSelection selection) { mLiveSourceSelection = std::move(selection); }
  // Opens the file in the browser. This form only logs it.
  void openFile(const std::string& path);

 private:
  std::shared_ptr<StreamGroupSource> FirstLiveArray() const;

  std::shared_ptr<Session> mSession;
  ZqEngine* mEngine = nullptr;
  LiveSourceSelection mLiveSourceSelection;
  std::shared_ptr<SourceQueryResult> mLiveSources;
  ZqScopedConnection mListUpdatedConnection;
  bool mConnected = false;
};
