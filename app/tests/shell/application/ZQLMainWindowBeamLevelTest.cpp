// The beams' markers in the main window over the demo simulation, driven with xdotool: beside
// each marker its own beam's level, read against the level the test measures on the same frame
// of that beam's own sound, through a table of set-ups (one beam, two beams, a beam erasing a
// noise on another source, its noise marker read on its own frames against a plain beam at that
// point); a beam added with "+" beside a beam near the picture's edge shows its marker at once;
// Delete removes the selected beam; a click beside the picture moves no beam; the Mic and Noise
// buttons say that they listen while held.
#include "ListeningDemoWindowFixture.h"

#include <shell/listening/ZQLAudioStackController.h>
#include <shell/listening/ZQLAudioTracksView.h>
#include <shell/listening/ZQLBeamformerController.h>
#include <shell/listening/ZQLBeamformerListController.h>
#include <shell/mainview/ZQLScopedNoiseFrameWatch.h>
#include <shell/widgets/ZQLButton.h>

#include <core/array/ArrayConfiguration.h>
#include <core/audio/effects/AudioEffect.h>
#include <core/audio/effects/FFTCalculatorEffect.h>
#include <core/audio/effects/FFTValueTransformer.h>
#include <core/audio/output/OutputEffectNode.h>
#include <core/graph/node/AudioProcessingBlock.h>
#include <core/graph/spatial/SpatialControllable.h>
#include <core/graph/spatial/SpatialController.h>
#include <core/listening/buffer/BeamformerBuffer.h>
#include <core/session/PlottingResource.h>
#include <core/view/beam/BeamControlLayer.h>
#include <core/visualization/controller/ZqSoundVisualization.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QCursor>
#include <QEvent>
#include <QImage>
#include <QPushButton>

#include <zqf/memory/ZqHeapDataBlock.h>

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zqlmain_window_beam_level_test {

namespace {

using namespace demowindow;
using PointKey = BeamControlLayer::PointKey;

// The number after the label ("Beam: 66.5 dBA..." with "Beam"); empty while there is none.
std::optional<double> LevelIn(const std::string& text, const std::string& label) {
  double level = 0;
  const std::string format = label + ": %lf dBA";
  if (std::sscanf(text.c_str(), format.c_str(), &level) != 1) return std::nullopt;
  return level;
}

// The frames of the window's spectra: 125 ms, overlapping by 60 %.
constexpr long long kFrameNs = 125'000'000;
constexpr double kFrameOverlap = 0.6;

// The A-weighted level in dB of one frame of mono samples, measured by a spectrum effect of the
// test's own with the window's frame settings.
std::optional<double> LevelOfFrame(const std::vector<float>& samples, double rateHz, ZqTimestamp start) {
  auto effect = std::make_shared<FFTCalculatorEffect>(ZqTimeInterval(kFrameNs), kFrameOverlap,
                                                      SampleDataProcessorOptions::Ignore);
  effect->SetEnabled(true);
  FFTValueTransformer values;
  std::atomic<double> level{NAN};
  const ZqScopedConnection spectra = ZqScopedConnection::Create(effect->mOutputDataSignal.connect(
      [&values](const FFTCalculatorEffect::OutputData& data) { values.AddFFTData(data); }));
  const ZqScopedConnection levels = ZqScopedConnection::Create(
      values.ConnectToFFTValueSetUpdated([&level](std::shared_ptr<FFTValueTransformer::FFTValueSet> set) {
        level = set->GetData<FFTValueTransformer::FFTValueSet::AWeightedData>().level;
      }));
  auto data = ZqHeapDataBlock::Create(samples.size() * sizeof(float));
  std::memcpy(data->Data(), samples.data(), samples.size() * sizeof(float));
  effect->ProcessAudioData(std::make_shared<AudioProcessingBlock>(start, StreamEvent{}, data,
                                                                  AudioProcessingBlock::kAudioDataTypeFloat, rateHz, 1,
                                                                  static_cast<long long>(samples.size())));
  effect->WaitUntilPublished();
  const double measured = level;
  return std::isnan(measured) ? std::nullopt : std::optional<double>(measured);
}

// Whether the samples hold a stretch the graph dropped and gave as silence: a run of digital
// silence, which the simulation's sound and its ambient noise never give.
bool HoldsADroppedStretch(const std::vector<float>& samples) {
  constexpr std::size_t kRun = 16;
  std::size_t zeros = 0;
  for (const float sample : samples) {
    zeros = sample == 0.0f ? zeros + 1 : 0;
    if (zeros >= kRun) return true;
  }
  return false;
}

// Whether a frame holds the blocks marked as holding lost data or joins the blocks around them
// (as each beam's own meter and the main view's spectrum).
enum class LostData { Kept, LeftOut };

// Keeps the last seconds of the mono blocks passing through it, unchanged.
class SampleRecorder : public AudioEffect {
 public:
  struct Frame {
    std::vector<float> samples;
    double rateHz = 0;
    ZqTimestamp start;
  };

  SampleRecorder() : AudioEffect(true) {}

  std::shared_ptr<ProcessingBlock> ProcessAudioData(std::shared_ptr<ProcessingBlock> block) override {
    if (!block) return block;
    const auto audio = ProcessingBlock::As<AudioProcessingBlock>(block);
    const std::shared_ptr<const ZqDataBlock> data = audio->GetData();
    const auto* samples = static_cast<const float*>(data->Data());
    Block kept{audio->GetTimestamp(), audio->GetSampleRate(),
               ArrayConfiguration::GetSamplePeriodForArraySampleRate(audio->GetSampleRate()).GetNanoSeconds(),
               std::vector<float>(samples, samples + data->SizeAs<float>()),
               audio->GetStreamEvent().code == BeamformerBuffer::kLostDataEvent};
    const std::lock_guard<std::mutex> lock(mMutex);
    mCount += kept.samples.size();
    mBlocks.push_back(std::move(kept));
    while (!mBlocks.empty() && mCount - mBlocks.front().samples.size() > 4 * std::size_t(mBlocks.front().rateHz)) {
      mCount -= mBlocks.front().samples.size();
      mBlocks.pop_front();
    }
    return block;
  }
  std::shared_ptr<AudioEffect> Clone() const override { return std::make_shared<SampleRecorder>(); }

  // The frame of the window's length whose last sample ends at end (the time a spectrum effect
  // gives the frame), as the effects saw it: blocks joined whatever lies between them, without
  // those marked as holding lost data when they are left out. Empty unless all of it is kept.
  std::optional<Frame> FrameEndingAt(ZqTimestamp end, LostData lost) const {
    const std::lock_guard<std::mutex> lock(mMutex);
    for (auto block = mBlocks.rbegin(); block != mBlocks.rend(); ++block) {
      if (lost == LostData::LeftOut && block->lostData) continue;
      const long long sinceStartNs = (end - block->start).GetNanoSeconds();
      const long long index = std::llround(double(sinceStartNs) / double(block->periodNs));
      if (index < 1 || index > static_cast<long long>(block->samples.size())) continue;
      if (std::llabs(sinceStartNs - index * block->periodNs) * 2 >= block->periodNs) continue;
      return Collect(block, std::size_t(index), lost);
    }
    return std::nullopt;
  }

 private:
  struct Block {
    ZqTimestamp start;
    double rateHz;
    long long periodNs;
    std::vector<float> samples;
    // Marked as holding lost data: the graph dropped a stretch there, which the beam's filters
    // smear past digital silence.
    bool lostData;
  };

  // The frame ending with the first `used` samples of the block, under the lock.
  std::optional<Frame> Collect(std::deque<Block>::const_reverse_iterator block, std::size_t used, LostData lost) const {
    const double rateHz = block->rateHz;
    const auto length = std::size_t(static_cast<int32_t>(rateHz * 1e-9 * double(kFrameNs)));
    const ZqTimestamp end = block->start + ZqTimeInterval(static_cast<long long>(used) * block->periodNs);
    std::vector<float> reversed;
    for (; block != mBlocks.rend() && reversed.size() < length; ++block, used = std::size_t(-1)) {
      if (block->rateHz != rateHz) return std::nullopt;
      if (lost == LostData::LeftOut && block->lostData) continue;
      const std::size_t count = std::min(used, block->samples.size());
      for (std::size_t i = count; i-- > 0 && reversed.size() < length;) reversed.push_back(block->samples[i]);
    }
    if (reversed.size() < length || length == 0) return std::nullopt;
    const long long periodNs = ArrayConfiguration::GetSamplePeriodForArraySampleRate(rateHz).GetNanoSeconds();
    return Frame{std::vector<float>(reversed.rbegin(), reversed.rend()), rateHz,
                 end - ZqTimeInterval(static_cast<long long>(length) * periodNs)};
  }

  mutable std::mutex mMutex;
  std::deque<Block> mBlocks;
  std::size_t mCount = 0;
};

// What leaves a beam's processing, kept by an effect of the test's own put first in the beam's
// output effects, measured on the very frames the window's level beside a marker was made of: a
// spectrum effect in the same output effects (where the window measures) says when its frame
// ends, and the text read as that frame is published is the window's level of it.
class BeamMeter {
 public:
  struct Reading {
    ZqTimestamp frameEnd;
    double shown = 0;
    double measured = 0;
  };

  BeamMeter(const std::shared_ptr<ZqBeam>& beam, std::shared_ptr<BeamControlLayer> layer, PointKey point,
            std::string label)
      : mOutput(beam->GetOutputEffectNode()),
        mLayer(std::move(layer)),
        mPoint(std::move(point)),
        mLabel(std::move(label)) {
    mOutput->PrependAudioEffect(mRecorder);
    WatchSpectra();
  }
  ~BeamMeter() {
    mOutput->RemoveAudioEffect(mRecorder);
    mConnections.clear();
    for (const auto& effect : mSpectra) effect->WaitUntilPublished();
  }

  // The level of the frame of what the beam plays that ends at end, without the blocks marked as
  // holding lost data (as the beams' own meters); empty unless all of it is kept. Minus
  // infinity, given wholeOnly, for a frame that holds a dropped stretch.
  std::optional<double> LevelOfFrameEndingAt(ZqTimestamp end, bool wholeOnly = false) const {
    const std::optional<SampleRecorder::Frame> frame = mRecorder->FrameEndingAt(end, LostData::LeftOut);
    if (!frame) return std::nullopt;
    if (wholeOnly && HoldsADroppedStretch(frame->samples)) return -INFINITY;
    return LevelOfFrame(frame->samples, frame->rateHz, frame->start);
  }

  // The newest frame ending after `after` that the text beside the point came from: the level it
  // shows and the level measured on the same samples (its spectrum keeping or leaving out the
  // blocks marked as holding lost data). Empty while there is none.
  std::optional<Reading> ReadingAfter(ZqTimestamp after, LostData lost) {
    WatchSpectra();
    std::optional<Shown> newest;
    {
      const std::lock_guard<std::mutex> lock(mMutex);
      // The text follows one of the spectra: the one whose frames changed it most often lately.
      std::map<std::size_t, int> changes;
      for (const Shown& shown : mShown) ++changes[shown.spectrum];
      const auto source = std::max_element(changes.begin(), changes.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
      if (source == changes.end()) return std::nullopt;
      for (auto shown = mShown.rbegin(); shown != mShown.rend() && !newest; ++shown) {
        if (shown->spectrum == source->first && shown->frameEnd > after) newest = *shown;
      }
    }
    if (!newest) return std::nullopt;
    const std::optional<SampleRecorder::Frame> frame = mRecorder->FrameEndingAt(newest->frameEnd, lost);
    if (!frame) return std::nullopt;
    const std::optional<double> measured = LevelOfFrame(frame->samples, frame->rateHz, frame->start);
    if (!measured) return std::nullopt;
    return Reading{newest->frameEnd, newest->level, *measured};
  }

 private:
  struct Shown {
    std::size_t spectrum;
    ZqTimestamp frameEnd;
    double level;
  };

  // Follows the spectrum effects in the beam's output effects not followed yet.
  void WatchSpectra() {
    for (const std::shared_ptr<AudioEffect>& effect : mOutput->GetAudioEffects()) {
      const auto spectrum = std::dynamic_pointer_cast<FFTCalculatorEffect>(effect);
      if (!spectrum || std::find(mSpectra.begin(), mSpectra.end(), spectrum) != mSpectra.end()) continue;
      const std::size_t index = mSpectra.size();
      mSpectra.push_back(spectrum);
      // After the window's own slots: the text already gives this frame's level when it is the
      // frame the text follows.
      mConnections.push_back(ZqScopedConnection::Create(
          spectrum->mOutputDataSignal.connect([this, index](const FFTCalculatorEffect::OutputData& data) {
            const std::optional<double> level = LevelIn(mLayer->GetExtraTextForPoint(mPoint), mLabel);
            const std::lock_guard<std::mutex> lock(mMutex);
            if (!level || level == mLastShown) return;
            mLastShown = level;
            mShown.push_back({index, data.timestamp, *level});
            if (mShown.size() > 16) mShown.pop_front();
          })));
    }
  }

  std::shared_ptr<OutputEffectNode> mOutput;
  std::shared_ptr<BeamControlLayer> mLayer;
  const PointKey mPoint;
  const std::string mLabel;
  std::shared_ptr<SampleRecorder> mRecorder = std::make_shared<SampleRecorder>();
  std::vector<std::shared_ptr<FFTCalculatorEffect>> mSpectra;
  std::mutex mMutex;
  std::optional<double> mLastShown;
  std::deque<Shown> mShown;
  std::list<ZqScopedConnection> mConnections;
};

// The levels beside a beam's noise marker, each with the end of the frame it was made of.
class NoiseFrames {
 public:
  struct Frame {
    ZqTimestamp end;
    double shown = 0;
  };

  explicit NoiseFrames(std::string beamKey)
      : mWatch([this, key = std::move(beamKey)](const std::string& beam, ZqTimestamp end, const std::string& text) {
          const std::optional<double> level = LevelIn(text, "Noise");
          if (beam != key || !level) return;
          const std::lock_guard<std::mutex> lock(mMutex);
          mFrames.push_back({end, *level});
          if (mFrames.size() > 16) mFrames.pop_front();
        }) {}

  // The newest frame ending after `after`; empty while there is none.
  std::optional<Frame> After(ZqTimestamp after) const {
    const std::lock_guard<std::mutex> lock(mMutex);
    if (mFrames.empty() || !(mFrames.back().end > after)) return std::nullopt;
    return mFrames.back();
  }

 private:
  mutable std::mutex mMutex;
  std::deque<Frame> mFrames;
  // Last: it goes first, and waits for a call under way.
  ZQLScopedNoiseFrameWatch mWatch;
};

// While it lives, takes away the first mouse press if it reaches a widget other than the target,
// and that press's release: a press aimed at a control of the listening panel that the panel
// moved in the meantime (its rows go down and up again as its real-time warning comes and goes
// under load) then changes nothing, and is made again.
class PressOnTarget : public QObject {
 public:
  explicit PressOnTarget(QWidget* target) : mTarget(target) { QCoreApplication::instance()->installEventFilter(this); }
  ~PressOnTarget() override { QCoreApplication::instance()->removeEventFilter(this); }

  bool eventFilter(QObject* object, QEvent* event) override {
    if (!object->isWidgetType()) return false;
    switch (event->type()) {
      case QEvent::MouseButtonPress:
        if (!mPressed) {
          mPressed = true;
          mMissed = object != mTarget;
          if (mMissed)
            mMissedWidget = object->objectName().toStdString() + " (" + object->metaObject()->className() + ")";
        }
        return mMissed;
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseButtonRelease:
        return mMissed;
      default:
        return false;
    }
  }

  // Whether a press came and reached the target.
  bool Reached() const { return mPressed && !mMissed; }
  const std::string& MissedWidget() const { return mMissedWidget; }

 private:
  QWidget* const mTarget;
  bool mPressed = false;
  bool mMissed = false;
  std::string mMissedWidget;
};

class ZQLMainWindowBeamLevelTest : public DemoWindowTest {
 protected:
  void SetUp() override {
    DemoWindowTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ZQ_REQUIRE_TOOL("import");
  }

  // Presses the left button on the widget where it is at that moment (and releases it again unless
  // held), pressing again while a press reached another widget (which then never saw it).
  void PressOn(QWidget* widget, bool held = false) {
    xdotool_pointer::XdotoolPointer pointer(display.Display());
    std::string missed;
    const bool reached = Settles([&] {
      if (!widget->isVisible() || !widget->isEnabled()) return false;
      const QPoint center = widget->mapToGlobal(widget->rect().center());
      if (QApplication::widgetAt(center) != widget) return false;
      if (QCursor::pos() != center) pointer.MoveTo(center);
      if (QApplication::widgetAt(QCursor::pos()) != widget) return false;
      const PressOnTarget press(widget);
      if (held) {
        pointer.Press();
        if (!press.Reached()) pointer.Release();
      } else {
        pointer.Click(QCursor::pos());
      }
      if (!press.Reached()) missed += " " + press.MissedWidget();
      return press.Reached();
    });
    ASSERT_TRUE(reached) << widget->objectName().toStdString() << " pressed; presses that went elsewhere:" << missed;
  }

  // The marker of a beam's point, as a screen point.
  std::optional<QPoint> MarkerOnScreen(BeamControlLayer& layer, const PointKey& point) {
    ZQLCocoaOpenGlView* view = MainVideoView();
    for (const auto& [key, rectangle] : layer.GetPointMarkers()) {
      if (key != point) continue;
      return view->mapToGlobal(
          QPoint(int(rectangle.GetCenterX()), view->height() - int(std::lround(rectangle.GetCenterY()))));
    }
    return std::nullopt;
  }
  // Where the picture shows a point of the camera's frame, as a screen point.
  QPoint OnScreen(const double (&point)[3]) {
    ZQLCocoaOpenGlView* view = MainVideoView();
    const Pixel at = PixelOf(point[0], point[1], point[2], view->width(), view->height());
    return view->mapToGlobal(QPoint(int(at.x), int(view->height() - at.y)));
  }
  // Drags the marker of the point to the screen point and waits until the point has moved and
  // two seconds of the stream have played there.
  void DragMarker(ZQLCocoaApplication& application, BeamControlLayer& layer, const std::shared_ptr<ZqBeam>& beam,
                  const std::string& pointKey, QPoint to) {
    const std::optional<QPoint> from = MarkerOnScreen(layer, PointKey(beam->Key(), pointKey));
    ASSERT_TRUE(from) << beam->Key() << " " << pointKey << " has a marker";
    std::shared_ptr<SpatialControllable> point;
    for (const auto& controllable : beam->GetSpatialController()->GetSpatialControllables()) {
      if (controllable->GetKey() == pointKey) point = controllable;
    }
    ASSERT_TRUE(point);
    const ZqPoint3<float> before = point->GetFocalPoint();
    Drag(*from, to);
    ASSERT_TRUE(Settles([&] { return !(point->GetFocalPoint() == before); })) << "the point follows its marker";
    ASSERT_TRUE(WaitForPlotTime(application, 2.0));
  }
  struct Means {
    double shown = 0;
    double measured = 0;
    // What the other meter's beam plays on the same frames.
    double beside = 0;
    // Each reading, for a failure's message.
    std::string readings;
  };
  // The means of eight readings, a quarter of a second of the stream apart: the level beside the
  // marker of the meter's point, the level the meter measures on the same frame and, given
  // another meter, the level that one measures on that frame too.
  Means Levels(ZQLCocoaApplication& application, BeamMeter& meter, const std::string& what,
               const BeamMeter* besideMeter = nullptr, LostData lost = LostData::LeftOut) {
    Means means;
    ZqTimestamp after = ZqTimestamp::DistantPast();
    for (int i = 0; i < 8; ++i) {
      std::optional<BeamMeter::Reading> reading;
      std::optional<double> beside;
      // A frame of digital silence (a stretch the graph dropped) has no level to average; the
      // text shows it as "-inf" as the meter does.
      const bool found = Settles([&] {
        reading = meter.ReadingAfter(after, lost);
        if (!reading) return false;
        if (besideMeter != nullptr && !(beside = besideMeter->LevelOfFrameEndingAt(reading->frameEnd, true)))
          return false;
        if ((!std::isfinite(reading->shown) && !std::isfinite(reading->measured)) ||
            (beside && !std::isfinite(*beside))) {
          after = reading->frameEnd;
          return false;
        }
        return true;
      });
      EXPECT_TRUE(found) << what;
      if (!found) return {};
      means.shown += reading->shown / 8;
      means.measured += reading->measured / 8;
      if (beside) means.beside += *beside / 8;
      means.readings += "\n  frame ending " + std::to_string(reading->frameEnd.GetNanoSeconds()) + ": shown " +
                        std::to_string(reading->shown) + ", measured " + std::to_string(reading->measured) +
                        (beside ? ", beside " + std::to_string(*beside) : std::string());
      after = reading->frameEnd;
      EXPECT_TRUE(WaitForPlotTime(application, 0.25));
    }
    return means;
  }
  // The pixels of the screen's rectangle (x, y, width, height).
  QImage Screen(QRect area) {
    const std::string shot = ::testing::TempDir() + "beam-level-shot-" + std::to_string(getpid()) + ".png";
    const zqtest::CommandResult result =
        zqtest::Run("DISPLAY=" + display.Display() + " import -window root -crop " + std::to_string(area.width()) +
                    "x" + std::to_string(area.height()) + "+" + std::to_string(area.x()) + "+" +
                    std::to_string(area.y()) + " " + zqtest::Quoted(shot));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return QImage(QString::fromStdString(shot));
  }
};

TEST_F(ZQLMainWindowBeamLevelTest, EachMarkerGivesItsOwnBeamsLevelAndTheBeamsFollowTheMouseAndTheKeys) {
  RunWindow([&](ZQLCocoaApplication& application) {
    ZQLCocoaOpenGlView* view = MainVideoView();
    ASSERT_NE(view, nullptr);
    const auto main = Main(application);
    ASSERT_TRUE(main && main->audioStackController);
    const auto list = main->audioStackController->beamformerListController();
    ASSERT_TRUE(list);
    ASSERT_TRUE(WaitForPlots(application, 10));
    const std::shared_ptr<BeamControlLayer> layer = MainRecord(application)->GetBeamControlLayer();
    ASSERT_TRUE(layer);
    ASSERT_TRUE(Settles([&] { return Listening()->BeamCount() == 1; }));
    const std::shared_ptr<ZqBeam> first = Listening()->GetBeams().begin()->second;

    // One beam, on the sawtooth down right: its text is the beam's level over the omni level.
    ASSERT_NO_FATAL_FAILURE(DragMarker(application, *layer, first, "main", OnScreen(kSawtooth)));
    std::optional<BeamMeter> firstMeter(std::in_place, first, layer, PointKey(first->Key(), "main"), "Beam");
    {
      // The one plain beam's text is the main view's spectrum's, which also leaves lost data out.
      const auto& [shown, measured, beside, readings] =
          Levels(application, *firstMeter, "one beam", nullptr, LostData::LeftOut);
      EXPECT_NEAR(shown, measured, 1.5) << "one beam" << readings;
      const std::string text = layer->GetExtraTextForPoint({first->Key(), "main"});
      EXPECT_NE(text.find("\nOmni: "), std::string::npos) << text;
    }

    // "+" copies it 20 degrees to its right, off the picture: its marker comes onto the picture
    // at once and shows in its colour (orange, the second of the palette).
    QPushButton* add = main->audioStackController->tracksView()->addBeamButton();
    ASSERT_NE(add, nullptr);
    // The click goes where "+" is now, once nothing lies over it.
    ASSERT_NO_FATAL_FAILURE(PressOn(add));
    ASSERT_TRUE(Settles([&] { return Listening()->BeamCount() == 2; })) << "\"+\" adds a beam";
    std::shared_ptr<ZqBeam> second;
    for (const auto& [key, beam] : Listening()->GetBeams()) {
      if (beam != first) second = beam;
    }
    ASSERT_TRUE(WaitForPlots(application, 2));
    const std::optional<QPoint> added = MarkerOnScreen(*layer, {second->Key(), "main"});
    ASSERT_TRUE(added);
    const QRect viewArea(view->mapToGlobal(QPoint(0, 0)), view->size());
    EXPECT_TRUE(viewArea.contains(*added)) << added->x() << ", " << added->y();
    {
      // The marker's opacity follows its beam's level (0.6 to 1), and the level falls while the
      // graph drops stretches of sound: its colour is the palette's orange at any of those opacities
      // over the dark picture, told apart by its hue.
      const QColor palette(0xFB, 0xB6, 0x48);
      const QImage around = Screen(QRect(*added - QPoint(50, 40), QSize(100, 80)));
      int orange = 0;
      for (int y = 0; y < around.height(); ++y) {
        for (int x = 0; x < around.width(); ++x) {
          const QColor c = around.pixelColor(x, y);
          if (std::abs(c.hsvHue() - palette.hsvHue()) <= 6 && c.hsvSaturation() > 100 && c.value() > 130) ++orange;
        }
      }
      EXPECT_GT(orange, 300) << "the new beam's marker shows in its colour";
    }

    // Two beams, the new one on the tone: each marker gives its own beam's level.
    ASSERT_NO_FATAL_FAILURE(DragMarker(application, *layer, second, "main", OnScreen(kTone)));
    std::optional<BeamMeter> secondMeter(std::in_place, second, layer, PointKey(second->Key(), "main"), "Beam");
    struct Row {
      const char* setUp;
      BeamMeter* meter;
      BeamMeter* beside;
    };
    std::map<std::string, Means> levels;
    for (const Row& row : {Row{"two beams: on the sawtooth", &*firstMeter, nullptr},
                           Row{"two beams: on the tone", &*secondMeter, &*firstMeter}}) {
      levels[row.setUp] = Levels(application, *row.meter, row.setUp, row.beside);
      EXPECT_NEAR(levels[row.setUp].shown, levels[row.setUp].measured, 1.5) << row.setUp << levels[row.setUp].readings;
    }
    // The tone's marker against what the beam on the sawtooth plays on the same frames: the graph
    // may drop stretches of sound, which lower both.
    EXPECT_GT(levels["two beams: on the tone"].shown, levels["two beams: on the tone"].beside + 3.0)
        << "each marker its own level" << levels["two beams: on the tone"].readings;

    // The new beam erases a noise: its noise point on the sawtooth, its main point on the tone.
    // The first beam goes to the top left corner, away from both.
    ASSERT_NO_FATAL_FAILURE(DragMarker(application, *layer, first, "main",
                                       view->mapToGlobal(QPoint(view->width() / 4, view->height() / 3))));
    // A click on its marker selects the new beam again.
    const std::optional<QPoint> secondMarker = MarkerOnScreen(*layer, {second->Key(), "main"});
    ASSERT_TRUE(secondMarker);
    Click(*secondMarker);
    ASSERT_TRUE(Settles([&] {
      const auto strip = list->selectedBeamController();
      return strip && strip->beam() == second;
    })) << "the click selects the beam";
    QComboBox* type = list->beamTypePopup();
    ASSERT_NO_FATAL_FAILURE(PressOn(type));
    ASSERT_TRUE(Settles([&] { return type->view()->isVisible(); }));
    const int eraser = type->findData(int(ZqBeam::AEB));
    ASSERT_GE(eraser, 0);
    Click(type->view()->viewport()->mapToGlobal(
        type->view()->visualRect(type->view()->model()->index(eraser, 0)).center()));
    ASSERT_TRUE(Settles([&] { return second->GetBeamformerType() == ZqBeam::AEB; })) << "chosen in the popup";
    ASSERT_TRUE(Settles([&] { return MarkerOnScreen(*layer, {second->Key(), "reference"}).has_value(); }));
    secondMeter.reset();
    secondMeter.emplace(second, layer, PointKey(second->Key(), "main"), "Beam");
    ASSERT_NO_FATAL_FAILURE(DragMarker(application, *layer, second, "reference", OnScreen(kSawtooth)));
    const auto [mainShown, mainMeasured, beside, mainReadings] =
        Levels(application, *secondMeter, "the noise beam's main marker");
    EXPECT_NEAR(mainShown, mainMeasured, 1.5) << "the noise beam's main marker: what it plays" << mainReadings;
    // The first beam is put on the noise point (set, not dragged: a press on its marker would
    // select it): a plain beam there plays what is heard at that point.
    {
      std::shared_ptr<SpatialControllable> reference;
      for (const auto& controllable : second->GetSpatialController()->GetSpatialControllables()) {
        if (controllable->GetKey() == "reference") reference = controllable;
      }
      ASSERT_TRUE(reference);
      const std::shared_ptr<SpatialControllable> witness = first->GetSpatialController()->GetMainControllable();
      witness->SetFocalPoint(reference->GetFocalPoint());
      ASSERT_TRUE(Settles([&] { return witness->GetFocalPoint() == reference->GetFocalPoint(); }));
      ASSERT_TRUE(WaitForPlotTime(application, 2.0));
    }
    // Each level beside the noise marker against what the noise beam plays and what the first
    // beam plays on the frame it was made of: the noise source moves across the picture. Like
    // the marker's meter, these frames leave out blocks marked as holding lost data; frames
    // with a stretch the graph dropped unmarked are left out: the noise beam plays its main
    // point later than it hears its noise point, so such a stretch falls elsewhere in its frame.
    double noiseShown = 0, mainThen = 0, heardThere = 0;
    std::string noiseReadings;
    {
      const NoiseFrames noiseFrames(second->Key());
      ZqTimestamp after = ZqTimestamp::DistantPast();
      for (int i = 0; i < 8; ++i) {
        std::optional<NoiseFrames::Frame> frame;
        std::optional<double> played, heard;
        ASSERT_TRUE(Settles([&] {
          frame = noiseFrames.After(after);
          played = frame ? secondMeter->LevelOfFrameEndingAt(frame->end, true) : std::nullopt;
          heard = frame ? firstMeter->LevelOfFrameEndingAt(frame->end, true) : std::nullopt;
          if (!played || !heard) return false;
          if (std::isfinite(frame->shown) && std::isfinite(*played) && std::isfinite(*heard)) return true;
          after = frame->end;
          return false;
        })) << "the noise marker's frames in both beams";
        noiseShown += frame->shown / 8;
        mainThen += *played / 8;
        heardThere += *heard / 8;
        noiseReadings += "\n  frame ending " + std::to_string(frame->end.GetNanoSeconds()) + ": noise shown " +
                         std::to_string(frame->shown) + ", noise beam plays " + std::to_string(*played) +
                         ", heard there " + std::to_string(*heard);
        after = frame->end;
        ASSERT_TRUE(WaitForPlotTime(application, 0.25));
      }
    }
    EXPECT_GT(mainThen, noiseShown + 3.0) << "the noise point's own level, not the main beam's" << noiseReadings;
    EXPECT_NEAR(noiseShown, heardThere, 2.0)
        << "the noise marker's level is the level heard at its point" << noiseReadings;
    // Held, "Noise" listens at the noise point as a plain beam: what the noise beam plays then,
    // frame by frame beside the first beam.
    ZQLButton* noise = list->noiseBeamListenButton();
    ASSERT_TRUE(noise->isVisible());
    EXPECT_NE(noise->toolTip().indexOf("Hold"), -1) << noise->toolTip().toStdString();
    EXPECT_NE(list->singleMicListenButton()->toolTip().indexOf("Hold"), -1);
    {
      xdotool_pointer::XdotoolPointer pointer(display.Display());
      ASSERT_NO_FATAL_FAILURE(PressOn(noise, true));
      ASSERT_TRUE(Settles([&] { return second->GetBeamformerType() == ZqBeam::DAS; })) << "held";
      ASSERT_TRUE(WaitForPlotTime(application, 1.0));
      double measured = 0, heardThereHeld = 0;
      std::string heldReadings;
      ZqTimestamp after = ZqTimestamp::DistantPast();
      for (int i = 0; i < 8; ++i) {
        std::optional<BeamMeter::Reading> reading;
        std::optional<double> level;
        ASSERT_TRUE(Settles([&] {
          reading = firstMeter->ReadingAfter(after, LostData::LeftOut);
          level = reading ? secondMeter->LevelOfFrameEndingAt(reading->frameEnd, true) : std::nullopt;
          if (!level) return false;
          if (std::isfinite(*level) && std::isfinite(reading->measured)) return true;
          after = reading->frameEnd;
          return false;
        })) << "the held beam's frames beside the first beam's";
        measured += *level / 8;
        heardThereHeld += reading->measured / 8;
        heldReadings += "\n  frame ending " + std::to_string(reading->frameEnd.GetNanoSeconds()) + ": held beam " +
                        std::to_string(*level) + ", first beam " + std::to_string(reading->measured);
        after = reading->frameEnd;
        ASSERT_TRUE(WaitForPlotTime(application, 0.25));
      }
      pointer.Release();
      EXPECT_NEAR(measured, heardThereHeld, 2.0)
          << "held, the noise beam plays the level heard at its noise point" << heldReadings;
      ASSERT_TRUE(Settles([&] { return second->GetBeamformerType() == ZqBeam::AEB; })) << "released";
    }

    // Delete removes the selected beam, the noise beam.
    secondMeter.reset();
    Xdotool("key Delete");
    ASSERT_TRUE(Settles([&] { return Listening()->BeamCount() == 1 && !Listening()->HasBeam(second->Key()); }))
        << "Delete removes the selected beam";
    EXPECT_TRUE(Listening()->HasBeam(first->Key()));
    ASSERT_TRUE(Settles([&] { return layer->GetPointMarkers().size() == 1; }));

    // Beside the picture there is nothing to aim at: a click in the black under it (the map
    // switched off to find it) moves no beam.
    firstMeter.reset();
    GetSession()->GetSessionResource<PlottingResource>()->GetSoundVisualization()->SetVisualizationMode(
        ZqSoundVisualization::VisualizationModeOff);
    const uint64_t drawn = view->framesDrawn();
    ASSERT_TRUE(Settles([&] { return view->framesDrawn() > drawn + 3; })) << "frames without the map";
    const QImage shown = Screen(viewArea);
    // Down the middle from the picture's centre to its first black row, the gap under it.
    int below = -1;
    for (int y = shown.height() / 2; y < shown.height() && below < 0; ++y) {
      const QColor c = shown.pixelColor(shown.width() / 2, y);
      if (c.red() + c.green() + c.blue() < 10) below = y + 15;
    }
    ASSERT_GT(below, 0) << "the picture's lower edge";
    const ZqPoint3<float> aimed = first->GetSpatialController()->GetMainControllable()->GetFocalPoint();
    Click(viewArea.topLeft() + QPoint(shown.width() / 2, below));
    const uint64_t clicked = view->framesDrawn();
    ASSERT_TRUE(Settles([&] { return view->framesDrawn() > clicked + 2; }));
    EXPECT_EQ(first->GetSpatialController()->GetMainControllable()->GetFocalPoint(), aimed)
        << "a click under the picture moves nothing";
  });
}

}  // namespace

}  // namespace zqlmain_window_beam_level_test
