#pragma once

#include <core/session/SessionResource.h>

#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

class RecordingManager;

// The values the user sets about the recorded scene (the outside temperature, the distance of the
// target), kept by key for the session. While a recording is played (the file resource is the
// selected source) they are the recording's own, from its "UserSetEnvironment" attribute, and
// changes stay in memory; otherwise they are the user's, loaded from and saved to
// "EnvironmentalUservalues.txt" in the settings folder (the binary key-value form). A save
// writes "<file>.new", syncs it and renames it over the file, so that a save cut short leaves
// the previous file whole; a file that cannot be read is logged and moved aside to
// "<file>.damaged", the values staying as they were. Every load and every save announces the
// whole list. While set up for a session, every recording the
// recording manager opens gets the values as its "UserSetEnvironment" attribute. Any thread.
class UserEnvironment : public SessionResource {
 public:
  static constexpr const char* kResourceKey = "com.brellix.session.UserEnvironment";
  static constexpr const char* kNoValue = "UserEnvironment::GetEnvironmentValue does not contain parameter with value ";
  static constexpr const char* kFileName = "EnvironmentalUservalues.txt";
  static constexpr const char* kRecordingAttribute = "UserSetEnvironment";

  using ValuesChangedSignal = ZqSignal<void(ZqKeyValueList)>;
  // Gives the recording manager whose recordings get the values; may be empty, or give null.
  using RecordingManagerSource = std::function<std::shared_ptr<RecordingManager>()>;

  // Loads (and announces) the user's values.
  explicit UserEnvironment(RecordingManagerSource recordingManager);

  std::string GetId() const override { return kResourceKey; }
  // Follows the signal path's selected source, and adds the values to the recording manager's
  // new recordings. Throws the session's error without a signal path resource.
  void SetupForSession(Session& session) override;
  // Drops both connections: later recordings get no values from here.
  void SessionWillTerminate() override;
  void SessionDidTerminate() override;

  // The stored value. Throws std::invalid_argument kNoValue followed by the key when none is.
  ZqValue GetEnvironmentValue(const std::string& key) const;
  // Adds or replaces the value, saves the values (outside playback) and then fires the
  // values-changed signal with a copy of every value, on the calling thread with no lock held;
  // an equal value changes nothing. Errors of writing the file pass out, the value changed.
  void SetEnvironmentValue(std::string key, ZqValue value);
  ValuesChangedSignal& GetEnvironmentValuesChangedSignal() { return mValuesChanged; }

  // The recording manager's slot: sets "UserSetEnvironment" to a copy of the values.
  void AddRecordingAttributes(ZqKeyValueList& attributes) const;
  // The selected-source slot: takes the "selectedsource" of the signal path's reply, then loads.
  void SourceChanged(const ZqKeyValueList& reply);
  // The file the user's values live in.
  static std::filesystem::path PreferencesFile();

 private:
  bool PlayingFile() const;
  void LoadEnvironmentValues();
  void StoreEnvironmentValues();

  RecordingManagerSource mRecordingManager;
  mutable std::mutex mMutex;
  std::string mCurrentSource;
  Session* mSession = nullptr;
  ZqKeyValueList mValues;
  ValuesChangedSignal mValuesChanged;
  std::list<ZqScopedConnection> mConnections;
};
