#pragma once

#include <core/session/SessionResource.h>
#include <core/stream/block/StreamGroupSource.h>

#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/value/ZqKeyValueList.h>

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class AudioEndpoint;
class SignalPath;
class SourceSelection;
class TerminatingNode;
class ZqEngine;

// Connects the session's selectable sources (the file and the live resource) to the process's
// listening signal path: selects one of them with one of its stream-group sources, sets the
// path's graph up on the resource's synchroniser with a first beam (delay-and-sum on an array,
// stereo on omni audio) ending in the audio engine, and takes it down again; holds the
// listening volume and switches the beams' band filter; announces the main stream-group source
// and each new selection. Its commands: see HandleCommand.
//
// Threads and locks: the application's controls and the web interface call from two threads,
// and the selected resource's sources-changed signal arrives on a third; the selection, the
// volume, the source connections and the walks over the beams are guarded by one recursive
// lock, taken before the graph's own locks. The getters of the signal path, the selection, the
// resources and the volume read under a small state lock of their own that is never held while
// another lock is taken (writers hold both), so code under the graph's lock (its beam signals)
// may call them. The two signals fire with no lock of this resource held, on the thread that
// changed the selection.
class SignalPathSessionResource : public SessionResource {
 public:
  static constexpr const char* kResourceKey = "com.brellix.session.SignalPathSessionResource";
  static constexpr const char* kSourceNone = "SourceNone";
  static constexpr const char* kAnySource = "*";
  static constexpr const char* kHandleCommandSignature =
      "virtual ZqKeyValueList SignalPathSessionResource::HandleCommand(const std::string &, const ZqKeyValueList &)";
  static constexpr const char* kNoSignalPathProvider =
      "SignalPathSessionResource::SignalPathSessionResource: Could not get SignalPathProvider.";
  static constexpr const char* kNoDefaultVolume =
      "float (anonymous namespace)::GetDefaultVolumeForProduct(ProductId) No default volume found for the given "
      "product id.";
  static constexpr const char* kVolumeNotFinite = "SignalPathSessionResource::SetVolume: the volume is not a number";

  // The volume of the main module's product (GetDefaultVolumeForProduct) and the signal path of
  // the module that fills SignalPathProvider's role. Throws ZqException InvalidInput
  // kNoDefaultVolume for a product without default volume and ZqException Unavailable
  // kNoSignalPathProvider without provider.
  explicit SignalPathSessionResource(ZqEngine* engine);
  ~SignalPathSessionResource() override;
  SignalPathSessionResource(const SignalPathSessionResource&) = delete;
  SignalPathSessionResource& operator=(const SignalPathSessionResource&) = delete;

  // The default listening volume in dB of the products 0 to 6: 40 for 0, 1 and 3, else 0.
  // Throws ZqException InvalidInput kNoDefaultVolume for another id.
  static float GetDefaultVolumeForProduct(uint32_t productId);

  // "SetResource", "GetResource", "SetHighpass", "SetVolumeIndB", "SetEqualizerPresets",
  // "ListEqualizerPresets", "SetBandFiltering", "GetAvatar"; names compared exactly. Missing
  // arguments fail with the key-value list's error, values of another kind with the value's.
  // Any other name throws ZqUnknownCommandError.
  ZqKeyValueList HandleCommand(const std::string& command, const ZqKeyValueList& arguments) override;
  // Deselects: the relay stops and the graph goes down.
  void SessionWillTerminate() override;
  std::string GetId() const override { return kResourceKey; }

  // Sets the graph up on the selected resource's synchroniser with node as its end, and the
  // first beam on the source of the identifier; the graph goes down when the resource loses
  // that source. Throws "No source with uniqueIdentifier <identifier>" of the synchroniser
  // after the graph was set up, and ZqException Unavailable without a selected resource or
  // synchroniser.
  virtual void SetupSignalPath(StreamGroupSourceIdentifier identifier, TerminatingNode& node);
  virtual void TearDownSignalPath();
  // kSourceNone deselects (relay stopped, graph down; the identifier stays). Otherwise the
  // identifier is stored, the named resource selected and, with a node and an identifier other
  // than kAnySource, the graph set up and the relay started. Throws ZqException NotFound
  // "SignalPathSessionResource::SelectResource <name> not found" for an unknown name.
  virtual void SelectResource(std::string name, StreamGroupSourceIdentifier identifier, TerminatingNode* node);
  // The audio engine (the module of the endpoint role) as the end of the graph; null without.
  virtual TerminatingNode* GetTerminatingNode();

  std::shared_ptr<SignalPath> GetSignalPath() const;
  void SetSignalPath(std::shared_ptr<SignalPath> signalPath);

  // Keeps the resource under its source name, replacing one of that name.
  void AddResource(std::shared_ptr<SourceSelection> resource);
  // kSourceNone, then the names in ascending order.
  std::list<std::string> ListAvailableResources() const;
  std::shared_ptr<SourceSelection> GetSelectedResource() const;
  // The selected resource's source name, or kSourceNone.
  std::string GetSelectedResourceKey() const;
  // The stored identifier: empty, kAnySource or a source's identifier.
  std::string GetSelectedIdentifier() const;
  // The selected resource's source of the stored identifier (its first one for kAnySource);
  // empty without selection, synchroniser or match.
  std::shared_ptr<StreamGroupSource> GetMainStreamGroupSource() const;

  // The volume in dB, limited to the processing settings' maximum listening volume; every beam
  // glides to it. Throws ZqException InvalidInput kVolumeNotFinite for a volume that is not a
  // finite number (nothing changes).
  void SetVolume(float volumeInDb);
  float GetVolume() const;
  // Every beam at the stored volume at once.
  void UpdateWithLastSelectedValues();
  // Switches the equaliser of the beams there are now.
  void SetBandFiltering(bool enabled);

  ZqScopedConnection ConnectToMainSourceChangedSignal(std::function<void(std::shared_ptr<StreamGroupSource>)> slot);
  ZqScopedConnection ConnectToSelectedSourceChangedSignal(std::function<void(ZqKeyValueList)> slot);
  // Fires the selected-source-changed signal with the description.
  void SourceChanged(ZqKeyValueList description);
  // Fires the main-source-changed signal with the main stream-group source.
  void DistributeVideoSource();

 private:
  struct SlotGuard;

  ZqKeyValueList SetResourceCommand(const ZqKeyValueList& arguments);
  ZqKeyValueList GetResourceCommand() const;
  ZqKeyValueList SetHighpassCommand(const ZqKeyValueList& arguments);
  ZqKeyValueList SetEqualizerPresetsCommand(const ZqKeyValueList& arguments);
  ZqKeyValueList ListEqualizerPresetsCommand() const;
  ZqKeyValueList GetAvatarCommand(const ZqKeyValueList& arguments) const;
  AudioEndpoint* GetAudioEndpoint() const;
  void SourcesChanged();

  ZqEngine* const mEngine;
  mutable std::recursive_mutex mMutex;  // guards everything below it
  // Also held to change the five members below it, and alone to read them; takes no other lock.
  mutable std::mutex mStateMutex;
  std::shared_ptr<SignalPath> mSignalPath;
  float mVolumeDb;
  std::map<std::string, std::shared_ptr<SourceSelection>> mResources;
  std::shared_ptr<SourceSelection> mSelected;
  std::string mSelectedIdentifier;
  std::list<ZqScopedConnection> mSourceConnections;
  // Lets the sources-changed slot, on another thread, find out whether the resource is still there.
  std::shared_ptr<SlotGuard> mSlotGuard;

  ZqSignal<void(std::shared_ptr<StreamGroupSource>)> mMainSourceChanged;
  ZqSignal<void(ZqKeyValueList)> mSelectedSourceChanged;
};
