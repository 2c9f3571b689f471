#pragma once

#include <shell/glue/ZQLSubController.h>

#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/signal/ZqSignal.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class StreamGroupSource;

// The browser of live arrays and recordings. This form has no pane yet: once its session is set
// up it connects, once, to the first live microphone array of the session's live resource (as
// choosing the live source does), the moment one is among the live sources: the signal path
// selects the live resource with that array.
class ZQLSourceBrowserViewController : public ZQLSubController,
                                       public std::enable_shared_from_this<ZQLSourceBrowserViewController> {
 public:
  using LiveSources = std::function<std::vector<std::shared_ptr<StreamGroupSource>>()>;
  using LiveSourceSelection = std::function<void(std::shared_ptr<StreamGroupSource>)>;

  void setSession(std::shared_ptr<Session> session, ZqEngine* engine) override;
  void clearSession() override;
  // Starts listening for the session's live arrays.
  void controllerSetupComplete() override;

  // Selects the first live microphone array when there is one; nothing otherwise. Main thread.
  void connectToLive();
  // Watches the live sources, read again at each change, until the first microphone array among
  // them is selected. The signal may fire on any thread and must outlive the controller's
  // session.
  void listenForLiveSources(LiveSources sources, ZqSignal<void()>& changed);
  // What selecting a live source does; by default the session's signal path selects the live
  // resource with it.
  void setLiveSourceSelection(LiveSourceSelection selection) { mLiveSourceSelection = std::move(selection); }
  // Opens the file in the browser. This form only logs it.
  void openFile(const std::string& path);

 private:
  std::shared_ptr<StreamGroupSource> FirstLiveArray() const;
  void SelectLive(const std::shared_ptr<StreamGroupSource>& source);

  std::shared_ptr<Session> mSession;
  ZqEngine* mEngine = nullptr;
  LiveSourceSelection mLiveSourceSelection;
  LiveSources mLiveSources;
  ZqScopedConnection mChangedConnection;
  bool mConnected = false;
};
