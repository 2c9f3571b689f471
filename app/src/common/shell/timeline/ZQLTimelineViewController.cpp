/*
 * Builds the timeline strip and keeps its ruler, tracks, overlay, scroller and zoom slider on one
 * visible window of the recording. The zoom sets the scroller's content size, and the window the
 * scroller reports goes through selectionChanged to the other views. A change of source arrives at
 * setSource on the main queue, which rebuilds the tracks and starts or stops the timer that polls
 * playback. Selections and jumps come back from the overlay as delegate calls and become commands
 * to the file resource. Deferred work holds mSelf weakly and does nothing once the controller is
 * gone.
 */
#include <shell/timeline/ZQLTimelineViewController.h>

#include <shell/controls/ZQLScroller.h>
#include <shell/glue/ZQLCocoaDispatch.h>
#include <shell/timeline/ZQLArrayAudioTrackTileProvider.h>
#include <shell/timeline/ZQLArraySensorTrackTileProvider.h>
#include <shell/timeline/ZQLArrayVideoTrackTileProvider.h>
#include <shell/timeline/ZQLTimeRuler.h>
#include <shell/timeline/ZQLTimelineContentView.h>
#include <shell/widgets/ZQLPlaceholderView.h>
#include <shell/widgets/ZQLToolFrame.h>

#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/session/FileSessionResource.h>
#include <core/session/Session.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/SeekableStreamGroupSource.h>

#include <zqf/error/ZqException.h>
#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqKeyValueList.h>

#include <QAction>
#include <QCursor>
#include <QHBoxLayout>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

namespace {

// QSlider holds whole numbers only, so the logarithmic zoom range is spread over this many steps.
constexpr int kSliderSteps = 10000;
// The zoom's limit: setSource derives the lower end of the slider's range from it and the
// recording's duration.
constexpr double kNarrowestWindowSeconds = 0.012;
constexpr double kFirstWindowSeconds = 10;
// The tracks' room: without tracks, and at most (more tracks scroll under the overlay).
constexpr int kBodyMinimumHeight = 66;
constexpr int kBodyMaximumHeight = 130;

// The body of the timeline: the ruler over the tracks, and the overlay over both, so that its top
// strip (the handles, the play-head's head and the jumps) is the ruler. The tracks take their own
// height at least, and when that is more than the body has below the ruler, the wheel scrolls them
// under the ruler and the overlay.
class TimelineBody : public QWidget {
 public:
  TimelineBody(ZQLTimeRuler* ruler, ZQLTimelineContentView* content, ZQLTimelineOverlayView* overlay)
      : mRuler(ruler), mContent(content), mOverlay(overlay) {
    content->setParent(this);
    ruler->setParent(this);
    overlay->setParent(this);
    // Raised in this order, the overlay ends up on top and receives the mouse, and scrolled tracks
    // pass beneath the ruler.
    ruler->raise();
    overlay->raise();
  }
  static constexpr int kRulerHeight = static_cast<int>(ZQLTimelineOverlayView::kStripHeight);
  static constexpr int kRulerInset = 14;
  // The height that shows every track: the body asks for it and shrinks below it where the
  // window has no room, down to its minimum; the wheel scrolls the tracks then.
  void setWantedHeight(int height) {
    if (height == mWanted) return;
    mWanted = height;
    updateGeometry();
  }
  // The hint never falls below the minimum height, also before a wanted height has been set.
  QSize sizeHint() const override { return {QWidget::sizeHint().width(), std::max(mWanted, minimumHeight())}; }
  // The tracks' height changed.
  void place() {
    const int tracks = static_cast<int>(std::ceil(mContent->tracksHeight()));
    const int room = std::max(0, height() - kRulerHeight);
    // Clamped on each layout, since the tracks may have shrunk or the body grown since the last
    // scroll. With tracks of 160 in a room of 100 the offset runs from 0 to 60; when all tracks
    // fit it is 0.
    mOffset = std::clamp(mOffset, 0, std::max(0, tracks - room));
    // The ruler spreads its ticks over its width less 14 points: 14 points wider than the overlay,
    // its ticks and labels lie at the overlay's points of their times, where a click jumps.
    mRuler->setGeometry(0, 0, width() + kRulerInset, kRulerHeight);
    // The content is at least as high as the room, so its background fills the space below short
    // tracks.
    mContent->setGeometry(0, kRulerHeight - mOffset, width(), std::max(room, tracks));
    mOverlay->setGeometry(rect());
  }

 protected:
  void resizeEvent(QResizeEvent*) override { place(); }
  void wheelEvent(QWheelEvent* event) override {
    // A usual wheel notch reports 120 and so moves the tracks by 30 pixels. Turning the wheel down
    // gives a negative delta and a larger offset; place() then limits it.
    mOffset -= event->angleDelta().y() / 4;
    place();
    event->accept();
  }

 private:
  ZQLTimeRuler* mRuler;
  ZQLTimelineContentView* mContent;
  ZQLTimelineOverlayView* mOverlay;
  int mOffset = 0;
  int mWanted = 0;
};

QToolButton* SmallButton(const QString& text, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setText(text);
  button->setAutoRaise(true);
  return button;
}

}  // namespace

// mSelf owns only a pointer to the controller, not the controller. Callbacks keep a weak reference
// to it and lock it before use, so resetting it cuts them all off at once.
ZQLTimelineViewController::ZQLTimelineViewController() : mSelf(std::make_shared<ZQLTimelineViewController*>(this)) {}

ZQLTimelineViewController::~ZQLTimelineViewController() {
  // Reset first, so that work still waiting in a queue finds nothing to call. The tracks go next,
  // before the widgets, because a sensor track's provider has this controller as its update
  // delegate.
  mSelf.reset();
  mSignalConnections.clear();
  if (mContentView != nullptr) mContentView->clearTracks();
  delete mPlaceholderView;
}

ZQLTimelineContentView* ZQLTimelineViewController::contentView() const { return mContentView; }

QWidget* ZQLTimelineViewController::view() {
  loadView();
  return mPlaceholderView;
}

void ZQLTimelineViewController::loadView() {
  // The tool frame marks the view as built, so view() and setSession() can both call this freely.
  if (mToolFrame != nullptr) {
    return;
  }
  mPlaceholderView = new ZQLPlaceholderView();
  mPlaceholderView->setEmbedViewInsteadOfReplaceView(true);
  mToolFrame = new ZQLToolFrame();
  mTimeRuler = new ZQLTimeRuler();
  mContentView = new ZQLTimelineContentView();
  mOverlayView = new ZQLTimelineOverlayView();
  mOverlayView->setDelegate(this);
  auto* body = new TimelineBody(mTimeRuler, mContentView, mOverlayView);
  body->setMinimumHeight(TimelineBody::kRulerHeight + kBodyMinimumHeight);
  mBody = body;
  mScroller = new ZQLScroller();
  mScroller->setFixedHeight(12);
  mLockFollowControl = SmallButton("Follow", mToolFrame);
  mLockFollowControl->setCheckable(true);
  mLockFollowMenuItem = new QAction("Lock Follow", mToolFrame);
  mLockFollowMenuItem->setCheckable(true);
  mZoomOutButton = SmallButton("-", mToolFrame);
  mZoomInButton = SmallButton("+", mToolFrame);
  mZoomOutMenuItem = new QAction("Zoom Out", mToolFrame);
  mZoomInMenuItem = new QAction("Zoom In", mToolFrame);
  mZoomSlider = new QSlider(Qt::Horizontal);
  mZoomSlider->setRange(0, kSliderSteps);
  mZoomSlider->setMaximumWidth(160);

  auto* controls = new QHBoxLayout();
  controls->setContentsMargins(4, 0, 4, 0);
  controls->addWidget(mLockFollowControl);
  mControlsLayout = controls;
  controls->addStretch(1);
  controls->addWidget(mZoomOutButton);
  controls->addWidget(mZoomSlider);
  controls->addWidget(mZoomInButton);
  auto* layout = new QVBoxLayout(mToolFrame);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(body, 1);
  layout->addWidget(mScroller);
  layout->addLayout(controls);

  mOverlayUpdateTimer = new QTimer(mToolFrame);
  // Whole-number division gives 16 ms, about 60 updates a second.
  mOverlayUpdateTimer->setInterval(1000 / 60);
  connect(mOverlayUpdateTimer, &QTimer::timeout, this, [this] { overlayUpdateTimer(); });
  connect(mLockFollowControl, &QToolButton::clicked, this, [this] { lockFollowChanged(); });
  connect(mLockFollowMenuItem, &QAction::triggered, this, [this] { lockFollowClick(); });
  // sliderMoved comes only from the user's dragging, not from setValue, so showing a value cannot
  // start another zoom. Over a range of -4 to 0, position 2500 of 10000 gives -3.
  connect(mZoomSlider, &QSlider::sliderMoved, this, [this](int position) {
    mSliderValue = mSliderMinimum + (mSliderMaximum - mSliderMinimum) * position / kSliderSteps;
    zoomSliderChanged();
  });
  connect(mZoomInButton, &QToolButton::clicked, this, [this] { zoomInMenuClick(); });
  connect(mZoomInMenuItem, &QAction::triggered, this, [this] { zoomInMenuClick(); });
  connect(mZoomOutButton, &QToolButton::clicked, this, [this] { zoomOutMenuClick(); });
  connect(mZoomOutMenuItem, &QAction::triggered, this, [this] { zoomOutMenuClick(); });
  connect(mScroller, &ZQLScroller::selectionChanged, this,
          [this](ZQLScroller* sender, double start, double end) { selectionChanged(sender, start, end); });
  connect(mScroller, &ZQLScroller::touchStarted, this, [this](ZQLScroller* sender) { touchStarted(sender); });
  connect(mScroller, &ZQLScroller::touchEnded, this, [this](ZQLScroller* sender) { touchEnded(sender); });
  // Comes last because it sets up the widgets made above.
  awakeFromNib();
}

void ZQLTimelineViewController::awakeFromNib() {
  if (mInitialized) {
    return;
  }
  mInitialized = true;
  mSliderIsFlipped = true;
  mZoomSlider->setInvertedAppearance(true);
  mPlaceholderView->setView(mToolFrame);
  // A range to start with, until a recording brings its own. The value log10(2) above the minimum
  // makes visibleFraction 10^-0.301, which is half of the recording.
  mSliderMinimum = -4;
  mSliderMaximum = 0;
  mSliderValue = mSliderMinimum + std::log10(2.0);
  showSliderValue();
  mOverlayView->addTouchInProgressDelegate(this);
  // Starting with no source hides the ruler, tracks, overlay, scroller and the strip itself until
  // a recording is chosen.
  setSource(kNoSource, "*", StreamIdentifier{0, 0}, true);
}

void ZQLTimelineViewController::setSession(std::shared_ptr<Session> session, ZqEngine*) {
  loadView();
  // Each new session starts with lock follow on, whatever was chosen in the last one.
  mLockFollowUserState = true;
  mSession = std::move(session);
  if (!mSession) {
    return;
  }
  // A session without one of them gives the timeline nothing to follow or to command.
  try {
    mSignalPath = mSession->GetSessionResource<SignalPathSessionResource>();
  } catch (const std::exception&) {
    mSignalPath.reset();
  }
  try {
    mFileResource = mSession->GetSessionResource<FileSessionResource>();
  } catch (const std::exception&) {
    mFileResource.reset();
  }
  const std::weak_ptr<ZQLTimelineViewController*> weak = mSelf;
  if (mSignalPath) {
    // The connection captures only the weak reference, so a signal that comes after the
    // controller's end does nothing.
    mSignalConnections.push_back(mSignalPath->ConnectToSelectedSourceChangedSignal([weak](ZqKeyValueList selection) {
      if (const auto self = weak.lock()) (*self)->selectedSourceChanged(selection);
    }));
  }
  if (mFileResource) {
    // The playback state needs nothing of the timeline yet.
    mSignalConnections.push_back(
        ZqScopedConnection(ZqConnection(mFileResource->GetPlaybackStateChangedSignal().connect([](std::string) {}))));
  }
}

void ZQLTimelineViewController::willClearSession() {
  // Connections, timer and tracks stop while the resources are still held, since the timer polls
  // the file resource and the tracks' providers were made from its source. clearSession lets go of
  // the resources afterwards.
  mSignalConnections.clear();
  setTimerActive(false);
  if (mContentView != nullptr) mContentView->clearTracks();
}

void ZQLTimelineViewController::clearSession() {
  mFileResource.reset();
  mSignalPath.reset();
  // The session goes last, after the resources that were taken from it.
  mSession.reset();
}

void ZQLTimelineViewController::selectedSourceChanged(const ZqKeyValueList& selection) {
  const std::string selected = selection.GetDefault("selectedsource", ZqValue(std::string())).GetString();
  int kind = kNoSource;
  if (selected == FileSessionResource::kResourceKey) {
    kind = kFileSource;
  } else if (selected == "com.brellix.session.LiveSessionResource") {
    kind = kLiveSource;
  }
  // Without an identifier, "*" stands for the first source the synchronizer offers.
  const std::string identifier =
      selection.GetDefault("streamGroupSourceIdentifier", ZqValue(std::string("*"))).GetString();
  // A selection asks for stream {0, 1}, so a camera chosen earlier is not kept. As it is not
  // forced, selecting the same recording with that stream already shown changes nothing.
  reloadOnMainThread(kind, identifier, StreamIdentifier{0, 1}, false);
}

void ZQLTimelineViewController::reloadOnMainThread(int kind, std::string identifier, StreamIdentifier videoStream,
                                                   bool force) {
  const std::weak_ptr<ZQLTimelineViewController*> weak = mSelf;
  ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak, kind, identifier, videoStream, force] {
    const auto self = weak.lock();
    if (!self) return;
    // setSource throws when it finds no matching source. The exception ends here as a logged
    // error, because the caller may have moved on before the queued work runs.
    try {
      (*self)->setSource(kind, identifier, videoStream, force);
    } catch (const std::exception& error) {
      ZqPrintError("Timeline: %s", error.what());
    }
  });
}

void ZQLTimelineViewController::sensorArraySelected(const std::string& arraySerial) {
  const std::weak_ptr<ZQLTimelineViewController*> weak = mSelf;
  // The serial is stored on the main queue, where the tracks are built. The reload has to be
  // forced: kind, identifier and stream are unchanged, and setSource would return early.
  ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak, arraySerial] {
    if (const auto self = weak.lock()) {
      (*self)->mArraySerial = arraySerial;
      (*self)->reloadOnMainThread((*self)->mSource, (*self)->mUniqueIdentifier, (*self)->selectedVideoStream(), true);
    }
  });
}

void ZQLTimelineViewController::setSelectedCameraId(uint64_t groupIndex, uint64_t streamIndex) {
  const StreamIdentifier stream{groupIndex, streamIndex};
  // A default identifier means that no camera is chosen, and the current one needs no reload. A
  // different stream gets past the early return in setSource by itself, so no force is needed.
  if (stream == StreamIdentifier{} || stream == selectedVideoStream()) {
    return;
  }
  const std::weak_ptr<ZQLTimelineViewController*> weak = mSelf;
  ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak, stream] {
    if (const auto self = weak.lock()) {
      (*self)->reloadOnMainThread((*self)->mSource, (*self)->mUniqueIdentifier, stream, false);
    }
  });
}

StreamIdentifier ZQLTimelineViewController::selectedVideoStream() const {
  // setSelectedCameraId reads the stream before it changes over to the main queue, so the read may
  // be on another thread than the write in setSource.
  std::lock_guard<std::mutex> lock(mVideoStreamMutex);
  return mSelectedVideoStream;
}

void ZQLTimelineViewController::setSource(int kind, const std::string& identifier, StreamIdentifier videoStream,
                                          bool forceReload) {
  // A new identifier alone reloads too, so that a newly opened recording gets its tracks.
  if (kind == kFileSource && mSource == kFileSource && videoStream == selectedVideoStream() && !forceReload &&
      identifier == mUniqueIdentifier) {
    return;
  }
  mSource = kind;
  mUniqueIdentifier = identifier;
  {
    std::lock_guard<std::mutex> lock(mVideoStreamMutex);
    mSelectedVideoStream = videoStream;
  }
  // Before the view is built only the choice is recorded.
  if (mToolFrame == nullptr) {
    return;
  }
  if (kind == kFileSource) {
    std::shared_ptr<SeekableStreamGroupSource> source;
    const auto synchronizer = mFileResource ? mFileResource->GetStreamDataSynchronizer() : nullptr;
    if (synchronizer) {
      for (const SyncedSource& synced : synchronizer->GetSyncedSources()) {
        if (synced.source && (identifier == "*" || synced.source->GetUniqueIdentifier() == identifier)) {
          // The first match ends the search. If it is not seekable the cast gives null, which
          // counts as not found just like an empty list.
          source = std::dynamic_pointer_cast<SeekableStreamGroupSource>(synced.source);
          break;
        }
      }
    }
    if (!source) {
      throw ZqException(ZqErrorKind::NotFound, "no source");
    }
    const ZQLStreamTimestamp start = ZQLStreamTimestamp::timestampWithStreamTimestamp(source->GetStartPosition());
    const ZQLStreamTimestamp end = ZQLStreamTimestamp::timestampWithStreamTimestamp(source->GetEndPosition());
    mTimeRuler->setTimestart(start, end);
    // This selects the whole recording and reports it through markerAreaSelected, so opening a
    // recording also sends a loop command for its full length.
    mOverlayView->setStartTimestamp(start, end);
    mOverlayView->setCurrentTimestamp(start);
    const double duration =
        source->GetEndPosition().GetSecondsSince1970() - source->GetStartPosition().GetSecondsSince1970();
    // For a recording of 120 s this is log10(0.012 / 120) = -4, so the slider's full travel
    // narrows the window to 0.012 s.
    mSliderMinimum = std::log10(kNarrowestWindowSeconds / duration);
    // The first window shows 10 s: of 120 s that is 0.083, and the flipped slider stands at -4 +
    // 1.08 = -2.92. A recording shorter than 10 s is shown whole.
    const double fraction = std::min(kFirstWindowSeconds / duration, 1.0);
    mSliderValue = mSliderIsFlipped ? mSliderMinimum - std::log10(fraction) : std::log10(fraction);
    showSliderValue();
    setLockFollowEnabled(true);
    setZoomingEnabled(true);
    mTimeRuler->show();
    mOverlayView->show();
    mScroller->show();
    mContentView->clearTracks();
    addTrackViewsFromSource(source, videoStream);
    // The bounds follow the tracks, so the content view hands them to the new ones, and they come
    // before the zoom, because turning window fractions into times needs them.
    mContentView->setStartTime(start);
    mContentView->setEndTime(end);
    mContentView->show();
    fitBodyToTracks();
    mScroller->setContentSize(0);
    // The zoom sets how much is visible before the line below moves the window to the beginning.
    zoomSliderChanged();
    changeSelectionToStartAt(0);
    setTimerActive(true);
  } else {
    // A live source is handled like no source at all: there is no recording to scroll, zoom or
    // follow.
    setZoomingEnabled(false);
    setLockFollowEnabled(false);
    mOverlayView->hide();
    mTimeRuler->hide();
    mScroller->hide();
    mContentView->clearTracks();
    mContentView->hide();
    fitBodyToTracks();
    setTimerActive(false);
  }
  // Ruler, tracks, overlay from the bottom up; the strip takes room in the window only while it
  // shows a recording.
  mOverlayView->raise();
  mPlaceholderView->setVisible(kind == kFileSource);
}

void ZQLTimelineViewController::addTrackViewsFromSource(const std::shared_ptr<SeekableStreamGroupSource>& source,
                                                        StreamIdentifier videoStream) {
  // The order of the calls is the order of the tracks from top to bottom. A relayed source gets no
  // video, sensor or array tracks, only the plain audio one at the end.
  if (source->GetType() != "Relayed") {
    const auto videos = source->GetIdentifiersForStreamsOfType("VideoStream");
    // A chosen stream that is missing is logged only if the source has other video; a recording
    // without video is an ordinary case.
    if (videos.contains(videoStream)) {
      mContentView->addTrackWithTileProvider(std::make_shared<ZQLArrayVideoTrackTileProvider>(source, videoStream),
                                             "Video");
    } else if (!videos.empty()) {
      ZqPrintMessage("Video stream with identifier %lu, %lu not found in source %s",
                     static_cast<unsigned long>(videoStream.groupIndex),
                     static_cast<unsigned long>(videoStream.streamIndex), source->GetUniqueIdentifier().c_str());
    }
    if (!source->GetIdentifiersForStreamsOfType("ArraySensor").empty()) {
      // The sensors of the array chosen in the sensor view (none chosen: an array without serial).
      for (const auto& group : source->GetInputStreamGroups()) {
        const auto sensors = group->GetFirstBlockInputStreamOfType("ArraySensor");
        const ZqKeyValueList attributes = group->GetInputStreamGroupAttributes();
        const std::string serial =
            attributes.HasKey("ArraySerial") ? attributes.Get("ArraySerial").GetString() : std::string();
        if (sensors && serial == mArraySerial) {
          auto provider = std::make_shared<ZQLArraySensorTrackTileProvider>(source, sensors->GetStreamIdentifier());
          // Tiles that arrive later can change the track's height, and updateIsRequired is where
          // tracks and body are fitted again.
          provider->setTileUpdateDelegate(this);
          mContentView->addTrackWithTileProvider(provider, "RPM indication");
          // The first group with the chosen serial is enough; there is one sensor track at most.
          break;
        }
      }
    }
    const auto arrayAudio = source->GetIdentifiersForStreamsOfType("ArrayAudio");
    if (!arrayAudio.empty()) {
      mContentView->addTrackWithTileProvider(
          std::make_shared<ZQLArrayAudioTrackTileProvider>(source, *arrayAudio.begin()), "Sound level indication");
    }
  }
  const auto audio = source->GetIdentifiersForStreamsOfType("Audio");
  if (!audio.empty()) {
    mContentView->addTrackWithTileProvider(std::make_shared<ZQLAudioTrackTileProvider>(source, *audio.begin()),
                                           "Sound level indication");
  }
}

void ZQLTimelineViewController::markerAreaSelected(const ZQLStreamTimestamp& start, const ZQLStreamTimestamp& end) {
  // Without a file resource there is nothing to loop, but listeners of the signal still learn the
  // area.
  if (mFileResource) {
    ZqKeyValueList arguments;
    arguments.Add({"looping", ZqValue(1.0)});
    arguments.Add({"startTime", ZqValue(start.streamTimestamp())});
    arguments.Add({"endTime", ZqValue(end.streamTimestamp())});
    try {
      mFileResource->HandleCommand("SetLooping", arguments);
    } catch (const std::exception&) {
      // The loop stays as it was; the area is announced all the same.
    }
  }
  mMarkerAreaSignal(start.streamTimestamp(), end.streamTimestamp());
}

void ZQLTimelineViewController::jumpHitPressed(const ZQLStreamTimestamp& time) {
  if (!mFileResource) return;
  if (mOverlayView != nullptr && mOverlayView->startTimestamp() && mOverlayView->endTimestamp()) {
    const ZQLStreamTimestamp& areaStart = mOverlayView->selectedAreaStart();
    const ZQLStreamTimestamp& areaEnd = mOverlayView->selectedAreaEnd();
    // An area that covers the whole recording does not count as a loop. With 0 to 60 s recorded
    // and 10 to 20 s selected, a jump to 30 s makes the notice pending and one to 15 s does not.
    const bool looped = *mOverlayView->startTimestamp() < areaStart || areaEnd < *mOverlayView->endTimestamp();
    // Told once the button is up: a tip goes away at the release of the press that showed it.
    mLoopNoticePending = looped && (time < areaStart || areaEnd < time);
  }
  ZqKeyValueList arguments;
  arguments.Add({"newCurrent", ZqValue(time.streamTimestamp())});
  // The jump is sent even when it leaves the loop; the notice only tells the user about it.
  try {
    mFileResource->HandleCommand("SetFilePosition", arguments);
  } catch (const std::exception&) {
    // A refused jump leaves playback where it is.
  }
}

QString ZQLTimelineViewController::loopNotice() const {
  // Qt has one tool tip for the whole application, so its text is compared to make sure that the
  // visible one is the notice.
  return QToolTip::isVisible() && QToolTip::text() == tr(kOutsideTheLoop) ? QToolTip::text() : QString();
}

void ZQLTimelineViewController::updateTimeline(ZqTimestamp start, ZqTimestamp end) {
  if (mOverlayView == nullptr) return;
  mOverlayView->setSelectedAreaStart(ZQLStreamTimestamp::timestampWithStreamTimestamp(start),
                                     ZQLStreamTimestamp::timestampWithStreamTimestamp(end));
}

void ZQLTimelineViewController::clearSelection() {
  if (mOverlayView != nullptr) mOverlayView->clearSelection();
}

double ZQLTimelineViewController::visibleFraction() const {
  // The slider is logarithmic, and flipped it runs from the whole recording at its minimum to the
  // narrowest window at its maximum: with a minimum of -4, a value of -4 gives 1, -2 gives 0.01
  // and 0 gives 0.0001.
  const double exponent = mSliderIsFlipped ? mSliderMinimum - mSliderValue : mSliderValue;
  return std::pow(10.0, exponent);
}

void ZQLTimelineViewController::setZoomSliderValue(double value) {
  // Moves the slider only; the visible window stays as it is until zoomSliderChanged runs.
  mSliderValue = value;
  showSliderValue();
}

void ZQLTimelineViewController::showSliderValue() {
  if (mZoomSlider == nullptr) return;
  const double span = mSliderMaximum - mSliderMinimum;
  // Over a range of -4 to 0, a value of -3 gives step 2500. Only the shown position is rounded and
  // clamped, mSliderValue keeps its exact value. An empty range puts the slider at 0.
  const double position = span > 0 ? (mSliderValue - mSliderMinimum) / span * kSliderSteps : 0;
  // The slider's signals are held back while the code, not the user, moves it.
  const QSignalBlocker blocker(mZoomSlider);
  mZoomSlider->setValue(static_cast<int>(std::lround(std::clamp(position, 0.0, double(kSliderSteps)))));
}

void ZQLTimelineViewController::zoomSliderChanged() {
  if (mScroller == nullptr) return;
  // The scroller's track is its width less 4 points: so much content shows the fraction exactly.
  mScroller->setContentSize((mScroller->width() - 4) / visibleFraction());
  mScroller->update();
}

void ZQLTimelineViewController::zoomInMenuClick() {
  // A step is 5% of the range, and on the logarithmic scale each step has the same factor: with a
  // range of 4 it is 0.2, which makes the window about 1.58 times narrower.
  mSliderValue = static_cast<float>(mSliderValue + 0.05 * (mSliderMaximum - mSliderMinimum));
  showSliderValue();
  zoomSliderChanged();
}

void ZQLTimelineViewController::zoomOutMenuClick() {
  mSliderValue = static_cast<float>(mSliderValue - 0.05 * (mSliderMaximum - mSliderMinimum));
  showSliderValue();
  zoomSliderChanged();
}

void ZQLTimelineViewController::zoomToSelection() {
  if (mOverlayView == nullptr || !mOverlayView->startTimestamp() || !mOverlayView->endTimestamp()) return;
  // Following is turned off first, since the next timer tick could otherwise move the window to
  // the play-head. The first call changes only the controls, the second takes their state over.
  setLockFollowSegment(false);
  lockFollowChanged();
  const double duration = mOverlayView->endTimestamp()->timeIntervalSinceTimestamp(*mOverlayView->startTimestamp());
  const double area = mOverlayView->selectedAreaEnd().timeIntervalSinceTimestamp(mOverlayView->selectedAreaStart());
  // The window is 12% wider than the area and starts 5% of its own width before it. For 20 to 30 s
  // of 100 s the fraction is 0.112 and the start 0.2 - 0.0056 = 0.1944, so it ends at 0.3064.
  const double fraction = 1.12 * area / duration;
  mSliderValue = mSliderMinimum - std::log10(fraction);
  showSliderValue();
  zoomSliderChanged();
  changeSelectionToStartAt(
      mOverlayView->selectedAreaStart().timeIntervalSinceTimestamp(*mOverlayView->startTimestamp()) / duration -
      0.05 * fraction);
}

void ZQLTimelineViewController::changeSelectionToStartAt(double start) {
  if (mScroller == nullptr) return;
  mScroller->changeSelectionToStartAt(start);
  mScroller->update();
}

void ZQLTimelineViewController::selectionChanged(QObject* sender, double start, double end) {
  if (sender != mScroller) return;
  mSelectionStart = start;
  mSelectionEnd = end;
  try {
    // The ruler goes first because it refuses a window by throwing, before the tracks and the
    // overlay have taken it over.
    mTimeRuler->setStartSelection(start, end);
  } catch (const std::exception&) {
    // An empty window: the views keep the one they have.
    return;
  }
  mContentView->setStartSelection(start, end);
  mOverlayView->setStartSelection(start, end);
}

void ZQLTimelineViewController::addControl(QWidget* control) {
  // Builds the view if need be, as the layout used below does not exist before that.
  view();
  // Goes directly to the right of the follow button, so a control added later stands before the
  // earlier ones.
  mControlsLayout->insertWidget(mControlsLayout->indexOf(mLockFollowControl) + 1, control);
}

void ZQLTimelineViewController::setZoomingEnabled(bool enabled) {
  if (mZoomSlider == nullptr) return;
  mZoomInMenuItem->setEnabled(enabled);
  mZoomOutMenuItem->setEnabled(enabled);
  mZoomSlider->setEnabled(enabled);
  mZoomInButton->setEnabled(enabled);
  mZoomOutButton->setEnabled(enabled);
}

void ZQLTimelineViewController::setLockFollowSegment(bool on) {
  // setChecked emits neither clicked nor triggered, so this changes what is shown and nothing
  // else. Callers run lockFollowChanged when the state has to follow.
  mLockFollowControl->setChecked(on);
  mLockFollowMenuItem->setChecked(on);
}

void ZQLTimelineViewController::setLockFollowEnabled(bool enabled) {
  if (mLockFollowControl == nullptr) return;
  // Disabling puts the state back to on, so the next recording opens with following active.
  if (!enabled) mLockFollowUserState = true;
  setLockFollowSegment(mLockFollowUserState);
  mLockFollowControl->setEnabled(enabled);
  mLockFollowMenuItem->setEnabled(true);
}

void ZQLTimelineViewController::lockFollowClick() {
  // Qt has already toggled the menu item when its click arrives, so the new state comes from the
  // stored one and then goes to both controls.
  setLockFollowSegment(!mLockFollowUserState);
  lockFollowChanged();
}

void ZQLTimelineViewController::lockFollowChanged() {
  // The button holds the state that counts, so both controls have to be set before this is called.
  mLockFollowUserState = mLockFollowControl->isChecked();
  if (!mLockFollowUserState || mOverlayView == nullptr || !mOverlayView->currentTimestamp() ||
      !mOverlayView->startTimestamp() || !mOverlayView->endTimestamp()) {
    return;
  }
  const double f = mOverlayView->currentTimestamp()->timeIntervalSinceTimestamp(*mOverlayView->startTimestamp()) /
                   mOverlayView->endTimestamp()->timeIntervalSinceTimestamp(*mOverlayView->startTimestamp());
  // The window moves only if the play-head is outside it: at 50 s of 100 s, a window of 0.1 to 0.2
  // is moved to start at 0.5.
  if (f < mSelectionStart || f > mSelectionEnd) changeSelectionToStartAt(f);
}

void ZQLTimelineViewController::touchStarted(QObject*) {
  // Remembered before following is turned off, because touchEnded has to know whether to bring it
  // back.
  mLockFollowWasEnabled = mLockFollowUserState;
  setLockFollowSegment(false);
  lockFollowChanged();
}

void ZQLTimelineViewController::touchEnded(QObject* sender) {
  // The exchange clears the flag as it reads it, so the notice appears once for each such jump.
  if (sender == mOverlayView && std::exchange(mLoopNoticePending, false)) {
    QToolTip::showText(QCursor::pos(), tr(kOutsideTheLoop), mOverlayView, QRect(), 5000);
  }
  // After a drag of the scroller following stays off, so the window the user chose is kept. After
  // a drag in the overlay it returns 100 ms later, if it was on before.
  if (sender == mScroller || !mLockFollowWasEnabled) return;
  const std::weak_ptr<ZQLTimelineViewController*> weak = mSelf;
  QTimer::singleShot(100, this, [weak] {
    if (const auto self = weak.lock()) {
      (*self)->setLockFollowSegment(true);
      (*self)->lockFollowChanged();
    }
  });
}

void ZQLTimelineViewController::setTimerActive(bool active) {
  if (mOverlayUpdateTimer == nullptr) return;
  if (active) {
    // Starting a running timer would begin its interval anew, so it is left alone.
    if (!mOverlayUpdateTimer->isActive()) mOverlayUpdateTimer->start();
  } else {
    mOverlayUpdateTimer->stop();
  }
}

bool ZQLTimelineViewController::isTimerActive() const {
  return mOverlayUpdateTimer != nullptr && mOverlayUpdateTimer->isActive();
}

void ZQLTimelineViewController::overlayUpdateTimer() {
  if (!mFileResource || mOverlayView == nullptr) return;
  const auto [start, end, current] = mFileResource->GetStartStopCurrentTimestamp();
  (void)start;
  (void)end;
  // Goes to the overlay first, since the fraction below is worked out from the time held there.
  mOverlayView->setCurrentTimestamp(ZQLStreamTimestamp::timestampWithStreamTimestamp(current));
  if (mLockFollowControl->isEnabled() && mLockFollowUserState && mOverlayView->startTimestamp() &&
      mOverlayView->endTimestamp()) {
    const double f = mOverlayView->currentTimestamp()->timeIntervalSinceTimestamp(*mOverlayView->startTimestamp()) /
                     mOverlayView->endTimestamp()->timeIntervalSinceTimestamp(*mOverlayView->startTimestamp());
    // The window turns like a page: when the play-head passes the end of a window of 0.2 to 0.3,
    // the next one starts at the play-head's place.
    if (f <= mSelectionStart || f > mSelectionEnd) changeSelectionToStartAt(f);
  }
}

void ZQLTimelineViewController::updateIsRequired() {
  const std::weak_ptr<ZQLTimelineViewController*> weak = mSelf;
  // The work is queued, so the provider's call returns before any track is laid out again.
  ZQLCocoaDispatch::dispatchAsync([weak] {
    if (const auto self = weak.lock()) {
      if ((*self)->mContentView != nullptr) {
        (*self)->mContentView->layoutTracks();
        (*self)->fitBodyToTracks();
      }
    }
  });
}

void ZQLTimelineViewController::fitBodyToTracks() {
  // The casts below rely on loadView, which stores nothing but a TimelineBody in mBody.
  if (mBody == nullptr) return;
  // The ruler above the tracks.
  static_cast<TimelineBody*>(mBody)->setWantedHeight(TimelineBody::kRulerHeight +
                                                     static_cast<int>(std::ceil(mContentView->tracksHeight())));
  // An unchanged wanted height or a body already at its size brings no resize event, so the views
  // are placed explicitly.
  static_cast<TimelineBody*>(mBody)->place();
}
