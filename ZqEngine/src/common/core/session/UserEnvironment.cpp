/*
 * Holds a list of named environment values and keeps it in step with the selected source. While a
 * file is played the values come from that recording's attributes; otherwise they are read from
 * and written to a preferences file. SetupForSession connects the object to source changes and, if
 * there is a recording manager, to the attributes of recordings, and SessionWillTerminate drops
 * these connections again. mMutex guards the values, the current source and the session pointer;
 * it is released before mValuesChanged is sent, so a listener may read the values back.
 */
#include <core/session/UserEnvironment.h>

#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/recordingmanager/RecordingManager.h>
#include <core/session/FileSessionResource.h>
#include <core/session/Session.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/session/SourceSelection.h>
#include <core/store/keyvalue/ZqKeyValueBinaryStore.h>
#include <core/stream/block/StreamGroupSource.h>

#include <zqf/error/ZqException.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/log/ZqLog.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/value/ZqKeyValuePair.h>

#include <exception>
#include <stdexcept>
#include <utility>

namespace {

// The file a store writes; renamed over the preferences file once it is whole and on disk.
std::filesystem::path WorkingFile(const std::filesystem::path& file) { return file.string() + ".new"; }

// Moves a preferences file that cannot be read aside, for inspection, and logs where to.
void SetAside(const std::filesystem::path& file) {
  const std::filesystem::path aside =
      ZqFileSystemUtils::CreateUniquePostFixIfFileExists(file.string() + ".damaged", "");
  if (ZqFileSystemUtils::Rename(file, aside, true)) {
    ZqPrintWarning("UserEnvironment: moved the damaged file %s aside to %s", file.c_str(), aside.c_str());
  }
}

}  // namespace

UserEnvironment::UserEnvironment(RecordingManagerSource recordingManager)
    : mRecordingManager(std::move(recordingManager)), mCurrentSource(SignalPathSessionResource::kSourceNone) {
  // mCurrentSource already says that nothing is selected, so this first load reads the preferences
  // file and needs no session.
  LoadEnvironmentValues();
}

std::filesystem::path UserEnvironment::PreferencesFile() {
  return ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Settings) / kFileName;
}

void UserEnvironment::SetupForSession(Session& session) {
  const auto signalPath = session.GetSessionResource<SignalPathSessionResource>();
  std::list<ZqScopedConnection> connections;
  connections.push_back(
      signalPath->ConnectToSelectedSourceChangedSignal([this](ZqKeyValueList reply) { SourceChanged(reply); }));
  if (const auto manager = mRecordingManager ? mRecordingManager() : nullptr) {
    connections.push_back(ZqScopedConnection::Create(manager->GetAddRecordingAttributesSignal().connect(
        [this](ZqKeyValueList& attributes) { AddRecordingAttributes(attributes); })));
  }
  // Taken only now, so that connecting runs without the mutex that the slots lock themselves.
  std::lock_guard<std::mutex> lock(mMutex);
  mSession = &session;
  mConnections = std::move(connections);
}

void UserEnvironment::SessionWillTerminate() {
  std::list<ZqScopedConnection> dropped;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // The connections end together with dropped, after the lock is released, because their slots
    // lock mMutex too. The clear() follows since a moved-from list has no specified content.
    dropped = std::move(mConnections);
    mConnections.clear();
  }
}

void UserEnvironment::SessionDidTerminate() {
  std::lock_guard<std::mutex> lock(mMutex);
  // The pointer does not own the session. From here on LoadEnvironmentValues finds null and takes
  // no values from it.
  mSession = nullptr;
}

ZqValue UserEnvironment::GetEnvironmentValue(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mMutex);
  if (!mValues.HasKey(key)) {
    // ZqFileSessionState relies on this exception to end its list at the first missing value.
    throw std::invalid_argument(kNoValue + key);
  }
  return mValues.Get(key);
}

void UserEnvironment::SetEnvironmentValue(std::string key, ZqValue value) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mValues.HasKey(key) && mValues.Get(key) == value) {
      // Setting an equal value costs no write to disk and sends no signal.
      return;
    }
    mValues.AddOrOverwrite(ZqKeyValuePair(std::move(key), std::move(value)));
  }
  // Called outside the block because it locks mMutex itself, and a std::mutex must not be locked
  // twice by the same thread.
  StoreEnvironmentValues();
}

void UserEnvironment::AddRecordingAttributes(ZqKeyValueList& attributes) const {
  ZqKeyValueList values;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    values = mValues;
  }
  // The whole list goes under one key, the same that LoadEnvironmentValues reads when the
  // recording is played.
  attributes.AddOrOverwrite(ZqKeyValuePair(kRecordingAttribute, ZqValue(std::move(values))));
}

void UserEnvironment::SourceChanged(const ZqKeyValueList& reply) {
  const std::string selected = reply.Get("selectedsource").GetString();
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // Stored before the load, because PlayingFile goes by it to pick the place the values come
    // from.
    mCurrentSource = selected;
  }
  LoadEnvironmentValues();
}

bool UserEnvironment::PlayingFile() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mCurrentSource == FileSessionResource::kResourceKey;
}

void UserEnvironment::LoadEnvironmentValues() {
  if (PlayingFile()) {
    Session* session = nullptr;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      session = mSession;
    }
    const auto signalPath = session ? session->GetSessionResource<SignalPathSessionResource>() : nullptr;
    const auto selected = signalPath ? signalPath->GetSelectedResource() : nullptr;
    const auto synchronizer = selected ? selected->GetStreamDataSynchronizer() : nullptr;
    const auto synced = synchronizer ? synchronizer->GetSyncedSources() : std::vector<SyncedSource>();
    // Only the first synced source is asked. If it is null or its attributes carry no environment
    // values, the current ones stay.
    if (!synced.empty() && synced.front().source) {
      const ZqKeyValueList attributes = synced.front().source->GetStreamGroupSourceAttributes();
      if (attributes.HasKey(kRecordingAttribute)) {
        ZqKeyValueList values = attributes.Get(kRecordingAttribute).GetKeyValueList();
        std::lock_guard<std::mutex> lock(mMutex);
        mValues = std::move(values);
      }
    }
  } else {
    const std::filesystem::path file = PreferencesFile();
    // A store that was cut short (the program killed) left its working file: it is never read.
    ZqFileSystemUtils::DeleteFile(WorkingFile(file));
    std::shared_ptr<ZqFileIoStream> stream;
    try {
      stream = std::make_shared<ZqFileIoStream>(file, ZqStream::Read);
    } catch (const ZqIoException&) {
      // No file yet, or one that cannot be opened: the values stay.
    } catch (const std::exception& error) {
      ZqPrintError("UserEnvironment::LoadEnvironmentValues() what? %s", error.what());
    }
    if (stream) {
      bool damaged = false;
      try {
        // Read into a local list first, so a load that throws halfway does not reach mValues.
        ZqKeyValueList values = ZqKeyValueBinaryStore().Load(stream);
        std::lock_guard<std::mutex> lock(mMutex);
        mValues = std::move(values);
      } catch (const ZqIoException& error) {
        ZqPrintWarning("UserEnvironment::LoadEnvironmentValues() %s is cut short: %s", file.c_str(), error.what());
        damaged = true;
      } catch (const std::exception& error) {
        ZqPrintError("UserEnvironment::LoadEnvironmentValues() what? %s", error.what());
        damaged = true;
      }
      // Closed before SetAside renames the file, since Windows can refuse to rename a file that is
      // open.
      stream->Close();
      // The values stay as they were; the file is kept for inspection, not overwritten later.
      if (damaged) SetAside(file);
    }
  }
  // Sent in either case, also when nothing could be read. The copy is made so that slots can call
  // GetEnvironmentValue, which needs mMutex.
  ZqKeyValueList values;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    values = mValues;
  }
  mValuesChanged(std::move(values));
}

void UserEnvironment::StoreEnvironmentValues() {
  ZqKeyValueList values;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    values = mValues;
  }
  // While a file is played a change stays in memory and the listeners are still told. Selecting
  // another source afterwards loads the preferences file again.
  if (!PlayingFile()) {
    const std::filesystem::path file = PreferencesFile();
    if (!ZqFileSystemUtils::FileExists(file.parent_path())) {
      ZqFileSystemUtils::CreateFolder(file.parent_path(), false);
    }
    // Written beside the file and renamed over it once on disk: a store cut short (a kill, a
    // full disk) leaves the previous file whole.
    const std::filesystem::path working = WorkingFile(file);
    try {
      const auto stream = std::make_shared<ZqFileIoStream>(working, ZqStream::ReadWriteTruncate);
      ZqKeyValueBinaryStore().Store(values, stream);
      stream->Sync();
      stream->Close();
    } catch (...) {
      // The previous preferences file is untouched at this point, so only the unfinished copy has
      // to go.
      ZqFileSystemUtils::DeleteFile(working);
      throw;
    }
    if (!ZqFileSystemUtils::Rename(working, file, true)) {
      ZqFileSystemUtils::DeleteFile(working);
      throw ZqException(ZqErrorKind::Io, "UserEnvironment::StoreEnvironmentValues() cannot replace " + file.string());
    }
  }
  // Reached after a successful write or during playback; a failed write throws before the
  // listeners are told.
  mValuesChanged(std::move(values));
}
