/*
 * Details pane for an opened recording: file name, a text about its sources, a picture of the
 * first source's arrays, and the scenes. The shell drives it through controller(), whose Binding
 * forwards to setSession() and clearSession(). setSession() fills the widgets from the session's
 * synced sources, clearSession() empties them again, and the close button ends in the services'
 * callback.
 */
#include <shell/arrays/ZQLFileDetailsPane.h>

#include <shell/arrays/ZQLArrayBrowserView.h>
#include <shell/arrays/ZQLLiveDetailsController.h>
#include <shell/scenes/ZQLScenesPane.h>
#include <shell/widgets/ZQLWrappingLabel.h>

#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/session/FileSessionResource.h>
#include <core/session/Session.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/StreamGroupSource.h>

#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqValue.h>
#include <zqf/version/ZqVersion.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <sstream>
#include <vector>

namespace {

// Writes three parts, such as 2.1.7, whatever else the version text may hold.
void WriteVersion(std::ostream& stream, const std::string& text) {
  const ZqVersion version(text);
  stream << version.GetMajor() << "." << version.GetMinor() << "." << version.GetBuild();
}

}  // namespace

class ZQLFileDetailsPane::Binding : public ZQLSubController {
 public:
  // A plain reference is enough, because the pane owns its Binding; whoever takes controller()
  // must drop it before the pane goes.
  explicit Binding(ZQLFileDetailsPane& pane) : mPane(pane) {}
  void setSession(std::shared_ptr<Session> session, ZqEngine* engine) override {
    mPane.setSession(std::move(session), engine);
  }
  void clearSession() override { mPane.clearSession(); }

 private:
  ZQLFileDetailsPane& mPane;
};

// services is moved into mServices, so the later initialisers read the member. That needs
// mServices declared before mScenes.
ZQLFileDetailsPane::ZQLFileDetailsPane(Services services, QWidget* parent)
    : QWidget(parent),
      mServices(std::move(services)),
      mFileName(new ZQLWrappingLabel(ZQLWrappingLabel::Breaks::WordsOrAnywhere, this)),
      mDetailsField(new ZQLWrappingLabel(ZQLWrappingLabel::Breaks::Words, this)),
      mArrayBrowser(new ZQLArrayBrowserView(this)),
      mScenes(new ZQLScenesPane(mServices.mainView, mServices.selection, this)),
      mCloseButton(new QPushButton(tr("Close"), this)),
      mController(std::make_unique<Binding>(*this)) {
  setObjectName("FileDetailsView");
  mFileName->setObjectName("fileName");
  QFont bold = mFileName->font();
  bold.setBold(true);
  mFileName->setFont(bold);
  // Plain text keeps a file name with markup characters from being rendered as rich text.
  mFileName->setTextFormat(Qt::PlainText);
  mDetailsField->setObjectName("detailsField");
  mDetailsField->setTextFormat(Qt::PlainText);
  mDetailsField->setTextInteractionFlags(Qt::TextSelectableByMouse);
  mArrayBrowser->setObjectName("arrayBrowserView");
  // The picture gives way to the scenes in a low window: it takes what they leave, from 100 up.
  mArrayBrowser->setMinimumHeight(100);
  mArrayBrowser->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
  mCloseButton->setObjectName("closeDetailsView");
  mScenes->setMainWindow(mServices.sceneMainWindow);
  auto* top = new QHBoxLayout();
  // The name takes as many lines as it needs beside the button.
  top->addWidget(mFileName, 1);
  top->addWidget(mCloseButton, 0, Qt::AlignTop);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(mDetailsField);
  layout->addWidget(mArrayBrowser, 1);
  layout->addWidget(mScenes, 1);
  // The lambda is tied to the pane and is disconnected when the pane is destroyed.
  connect(mCloseButton, &QPushButton::clicked, this, [this] { closeDetailsView(); });
}

ZQLFileDetailsPane::~ZQLFileDetailsPane() = default;

ZQLSubController& ZQLFileDetailsPane::controller() { return *mController; }

// The session must not be null, as it is used at once. A session without a file resource is
// accepted and gives an empty text.
void ZQLFileDetailsPane::setSession(std::shared_ptr<Session> session, ZqEngine* engine) {
  mZqEngine = engine;
  mSession = std::move(session);
  mFileResource = mSession->GetSessionResource<FileSessionResource>();
  const std::shared_ptr<StreamDataSynchronizer> synchronizer =
      mFileResource ? mFileResource->GetStreamDataSynchronizer() : nullptr;
  const std::vector<SyncedSource> synced =
      synchronizer ? synchronizer->GetSyncedSources() : std::vector<SyncedSource>();
  // Shown as it is: no format characters.
  const QString name = QString::fromStdString(mServices.fileName ? mServices.fileName() : std::string());
  mFileName->setText(name);
  mFileName->setToolTip(name);
  std::ostringstream text;
  for (const SyncedSource& entry : synced) {
    // The newline below is written even for an entry without a source; between two sources it
    // makes a blank line, as their own lines already end in one.
    if (entry.source) appendSourceInfo(*entry.source, text);
    text << "\n";
  }
  std::string summary = text.str();
  // Strips newlines at both ends and keeps those inside. For "\n\nA\nB\n\n" the first other
  // character is at 2 and the last at 4, so 4 - 2 + 1 = 3 characters, "A\nB", remain. A text of
  // newlines alone becomes empty.
  const size_t first = summary.find_first_not_of('\n');
  summary =
      first == std::string::npos ? std::string() : summary.substr(first, summary.find_last_not_of('\n') - first + 1);
  mDetailsField->setText(QString::fromStdString(summary));
  // The browser shows one source, the first; the others appear in the text only. The group may be
  // null, which ZQLArrayGroupLayer handles as a case of its own.
  if (!synced.empty() && synced.front().source) {
    mArrayBrowser->setSelectedArrayGroup(synced.front().source->GetArrayGroup(), synced.front().source);
  }
  // The scenes lie beside the recording: a session without an open file has none.
  if (!mFileResource || mFileResource->GetFilePath().empty()) return;
  // The name, text and picture are already in place, so an error here costs only the scenes.
  try {
    mScenes->setSession(mSession, mZqEngine);
  } catch (const std::exception& error) {
    ZqPrintError("The scenes of the file cannot be shown: %s", error.what());
  }
}

void ZQLFileDetailsPane::clearSession() {
  // The scenes are cleared while the session they were given is still held here.
  mScenes->clearSession();
  mArrayBrowser->clearAll();
  // Has to come before the reset below, which lets go of the resource.
  if (mFileResource) mFileResource->ClearServerConnection();
  mSession.reset();
  mZqEngine = nullptr;
  mFileResource.reset();
  mDetailsField->clear();
  mFileName->clear();
  mFileName->setToolTip(QString());
}

void ZQLFileDetailsPane::closeDetailsView() {
  closeOnFileClicked();
  // The callback is optional; without one the selection stays as it is.
  if (mServices.selectNoSource) mServices.selectNoSource();
}

// Writes one line for each group of the three known types, and nothing for other types.
void ZQLFileDetailsPane::appendSourceInfo(const StreamGroupSource& source, std::ostream& stream) {
  const ZqKeyValueList sourceAttributes = source.GetStreamGroupSourceAttributes();
  for (const std::shared_ptr<InputStreamGroup>& group : source.GetInputStreamGroups()) {
    const ZqKeyValueList attributes = group->GetInputStreamGroupAttributes();
    const std::string type = group->GetType();
    if (type == "OmniAudio") {
      stream << group->GetShortName();
      for (const std::shared_ptr<BlockInputStream>& input : group->GetBlockInputStreams()) {
        const ZqKeyValueList streamAttributes = input->GetBlockInputStreamAttributes();
        // The first stream with a sample rate speaks for the group; the break keeps the rate from
        // being written again for its other streams. With none, the " @ ...Hz" part is left out.
        if (streamAttributes.HasKey("SampleRate")) {
          stream << " @ " << streamAttributes.Get("SampleRate").ConvertToString() << "Hz";
          break;
        }
      }
      stream << ", fw ";
      // For this type the version comes from the source's attributes, while a microphone array
      // below brings its own.
      WriteVersion(stream, sourceAttributes.Get("ProductVersion").ConvertToString());
      stream << "\n";
    } else if (type == "ExternalVideoFeed") {
      stream << group->GetShortName() << "\n";
    } else if (type == "MicrophoneArray") {
      // Gives a line of the form "serial @ 48000Hz, fw 2.1.7".
      stream << attributes.Get("ArraySerial").ConvertToString() << " @ "
             << attributes.Get("ArraySampleRate").ConvertToString() << "Hz, fw ";
      WriteVersion(stream, attributes.Get("ArrayFirmwareVersion").ConvertToString());
      stream << "\n";
    }
  }
}

// Forwards to the live details, so recordings and live arrays are described in the same words.
std::pair<std::string, std::string> ZQLFileDetailsPane::arrayDescription(const ZqKeyValueList& attributes) {
  return ZQLLiveDetailsController::arrayDescription(attributes);
}
