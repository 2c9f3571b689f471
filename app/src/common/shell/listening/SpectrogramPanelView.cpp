/*
 * Builds the spectrogram panel and keeps its controls, its frequency range and the inner view's
 * settings in step. Changes of gain, scale and range end in setSpectrogramSettings, which stores
 * the settings and hands them to the view. Data and filter settings from the model's sinks land in
 * a mutex-guarded Inbox and reach the widgets through a queued applyDelivered. The first
 * panelAppeared loads the initial settings and registers the sinks; panelDisappeared does nothing
 * before that and reports the final settings once.
 */
#include <shell/listening/SpectrogramPanelView.h>

#include <shell/listening/SpectrogramView.h>
#include <shell/theme/ZQLAppTheme.h>
#include <shell/theme/ZQLThemeManager.h>

#include <core/view/image/ZqImageUtil.h>

#include <zqf/image/RawRgbImage.h>

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPixmap>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <mutex>
#include <tuple>
#include <utility>

namespace {

// The slider counts tenths of a decibel.
constexpr int kGainSliderSteps = 10;
constexpr int kSpectrogramLabelColumnWidth = 65;
// The label column reaches this far above and below the view.
constexpr int kSpectrogramColumnPadding = 16;
constexpr double kExportButtonOpacity = 0.8;

// Rounds to whole hertz, so 440.6 reads as 441 Hz.
QString SpectrogramFrequencyText(float frequencyHz) { return QString::number(std::lround(frequencyHz)) + " Hz"; }

QFont SpectrogramLabelFont() {
  QFont font;
  font.setPixelSize(11);
  return font;
}

QIcon SpectrogramExportIcon() {
  try {
    const std::shared_ptr<RawRgbImage> image = ZqImageUtil::DecodeFileToRaw("exportTemplate", false);
    const QImage picture(image->Data(), image->size.width, image->size.height, image->rowStride,
                         QImage::Format_RGBA8888);
    // The picture only borrows the pixels that image owns, so copy() gives it pixels of its own
    // before image goes away.
    return QIcon(QPixmap::fromImage(picture.copy()));
  } catch (const std::exception&) {
    // A decoding failure costs only the picture: the button is still built, with an empty icon.
    return QIcon();
  }
}

}  // namespace

// The newest values the sinks delivered, waiting for the main thread.
struct SpectrogramPanelView::Inbox {
  // Guards the fields below; Post expects it to be held already.
  std::mutex mutex;
  // Not owned. The panel's destructor sets it to null, after which Post queues nothing.
  SpectrogramPanelView* panel = nullptr;
  // True from queueing an apply until applyDelivered takes the values. Ten deliveries in between
  // cost one call, and the newest values win.
  bool posted = false;
  // Tells a delivered null from no delivery. A null replaces data still waiting, and the view then
  // keeps what it has.
  bool hasData = false;
  std::shared_ptr<SpectrogramData> data;
  // Lower and upper bound in hertz, then the raw sound weighting.
  std::optional<std::tuple<float, float, int64_t>> settings;

  // Mutex held: one queued apply for any number of deliveries.
  void Post(const std::shared_ptr<Inbox>& self) {
    if (posted || panel == nullptr) {
      return;
    }
    posted = true;
    // The lambda keeps the inbox alive and reads panel again when it runs. As the panel is the
    // context object, Qt also drops the call if the panel is destroyed first.
    QMetaObject::invokeMethod(
        panel,
        [self] {
          SpectrogramPanelView* target = nullptr;
          {
            std::lock_guard<std::mutex> lock(self->mutex);
            target = self->panel;
          }
          // Called after the lock is released, because applyDelivered takes the same non-recursive
          // mutex.
          if (target != nullptr) target->applyDelivered();
        },
        Qt::QueuedConnection);
  }
};

// Slider, switches and fields get their first values before their signals are connected, because
// the handlers reach the view and other widgets that are partly created further down. The sinks
// are not registered here but in panelAppeared.
SpectrogramPanelView::SpectrogramPanelView(SpectrogramModel model, std::function<void()> takeSnapshot,
                                           std::function<void(SpectrogramUISettings)> onClosed, QWidget* parent)
    : QWidget(parent),
      mModel(std::move(model)),
      mTakeSnapshot(std::move(takeSnapshot)),
      mOnClosed(std::move(onClosed)),
      mInbox(std::make_shared<Inbox>()) {
  mInbox->panel = this;
  setObjectName("spectrogramPanel");
  setMinimumSize(850, 400);
  const ZQLColor background = ZQLThemeManager::currentTheme().zqlViewBackgroundColor();
  QPalette colours = palette();
  colours.setColor(QPalette::Window,
                   QColor::fromRgbF(background.red, background.green, background.blue, background.alpha));
  colours.setColor(QPalette::WindowText, Qt::white);
  colours.setColor(QPalette::Text, Qt::white);
  colours.setColor(QPalette::Base, QColor(30, 30, 30));
  setPalette(colours);
  setAutoFillBackground(true);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 5);
  auto* row = new QHBoxLayout();
  row->setSpacing(8);
  layout->addLayout(row, 1);

  // The gain column.
  auto* gainColumn = new QVBoxLayout();
  gainColumn->setContentsMargins(10, 15 + kSpectrogramColumnPadding, 0, kSpectrogramColumnPadding);
  mGainSlider = new QSlider(Qt::Vertical, this);
  mGainSlider->setObjectName("dynamicGainSlider");
  // Steps 0 to 1000 stand for gains of 0.0 to 100.0.
  mGainSlider->setRange(0, 100 * kGainSliderSteps);
  mGainSlider->setValue(static_cast<int>(std::lround(mDynamicGain * kGainSliderSteps)));
  connect(mGainSlider, &QSlider::valueChanged, this,
          [this](int value) { setDynamicGain(static_cast<double>(value) / kGainSliderSteps); });
  gainColumn->addWidget(mGainSlider);
  row->addLayout(gainColumn);

  // The view in its frame.
  auto* viewColumn = new QVBoxLayout();
  viewColumn->setContentsMargins(0, kSpectrogramColumnPadding, 0, kSpectrogramColumnPadding);
  mViewFrame = new QFrame(this);
  mViewFrame->setObjectName("spectrogramFrame");
  auto* frameLayout = new QVBoxLayout(mViewFrame);
  mView = new SpectrogramView(mViewFrame);
  mView->setObjectName("spectrogramView");
  frameLayout->addWidget(mView);
  viewColumn->addWidget(mViewFrame);
  row->addLayout(viewColumn, 1);
  mView->setOnHoveredCallback([this](std::optional<FrequencyPosition> position) { setHoveredFrequency(position); });
  mView->setOnFrequenciesCallback([this](std::vector<FrequencyPosition> labels) {
    // Queued, so the label widgets are replaced from the event loop and not inside the view's
    // callback. With the panel as context, the call is dropped once the panel is gone.
    QMetaObject::invokeMethod(
        this, [this, labels = std::move(labels)]() mutable { setFrequencyLabels(std::move(labels)); },
        Qt::QueuedConnection);
  });
  // The view starts from the settings the panel holds, with both callbacks already in place.
  mView->updateSettings(mSpectrogramSettings);

  // The label column with the range fields.
  mLabelColumn = new QWidget(this);
  mLabelColumn->setObjectName("frequencyLabelColumn");
  mLabelColumn->setFixedWidth(kSpectrogramLabelColumnWidth);
  // The column's children are placed by hand, and the layout can resize the column after the
  // panel's own resizeEvent, so its resizes are watched too.
  mLabelColumn->installEventFilter(this);
  const auto makeField = [this](const char* name, const char* placeholder) {
    auto* field = new QLineEdit(mLabelColumn);
    field->setObjectName(name);
    field->setPlaceholderText(placeholder);
    field->setFont(SpectrogramLabelFont());
    field->setMaximumWidth(57);
    return field;
  };
  mMinimumField = makeField("minimumFrequencyField", "Minimum frequency");
  mMaximumField = makeField("maximumFrequencyField", "Maximum frequency");
  mMinimumField->setText(QString::number(mMinFreqInt));
  mMaximumField->setText(QString::number(mMaxFreqInt));
  // Only Return submits. Text typed and then left changes neither the range nor the closing
  // report.
  connect(mMinimumField, &QLineEdit::returnPressed, this, [this] { submitMinimum(); });
  connect(mMaximumField, &QLineEdit::returnPressed, this, [this] { submitMaximum(); });
  mHoverReadout = new QLabel(mLabelColumn);
  mHoverReadout->setObjectName("hoveredFrequency");
  mHoverReadout->setFont(SpectrogramLabelFont());
  mHoverReadout->setStyleSheet("color: white; background: black; padding: 3px;");
  mHoverReadout->hide();
  row->addWidget(mLabelColumn);

  // The bottom row.
  auto* bottom = new QHBoxLayout();
  bottom->setContentsMargins(37, 0, 90, 0);
  mExportButton = new QToolButton(this);
  mExportButton->setObjectName("exportSpectrogramButton");
  mExportButton->setIcon(SpectrogramExportIcon());
  mExportButton->setIconSize(QSize(18, 18));
  mExportButton->setToolTip("Export spectrogram");
  // The icon alone, drawn at 80 % over the panel.
  mExportButton->setAutoRaise(true);
  auto* opacity = new QGraphicsOpacityEffect(mExportButton);
  opacity->setOpacity(kExportButtonOpacity);
  mExportButton->setGraphicsEffect(opacity);
  connect(mExportButton, &QToolButton::clicked, this, [this] {
    if (mTakeSnapshot) mTakeSnapshot();
  });
  bottom->addWidget(mExportButton);
  bottom->addStretch(1);
  const auto makeSwitch = [this](const char* name, const char* text) {
    auto* box = new QCheckBox(text, this);
    box->setObjectName(name);
    box->setFont(SpectrogramLabelFont());
    box->setStyleSheet("color: white;");
    return box;
  };
  mLogarithmicSwitch = makeSwitch("logarithmicScaleSwitch", "Logarithmic scale");
  mLogarithmicSwitch->setChecked(mLogarithmicScale);
  connect(mLogarithmicSwitch, &QCheckBox::toggled, this, [this](bool on) { setLogarithmicScale(on); });
  bottom->addWidget(mLogarithmicSwitch);
  bottom->addSpacing(20);
  mSelectedRangeSwitch = makeSwitch("selectedRangeSwitch", "Show only selected frequency range");
  mSelectedRangeSwitch->setChecked(mShowOnlySelectedFrequencies);
  connect(mSelectedRangeSwitch, &QCheckBox::toggled, this, [this](bool on) { setShowOnlySelectedFrequencies(on); });
  bottom->addWidget(mSelectedRangeSwitch);
  layout->addLayout(bottom);

  // Sets up the idle state: a border of 1 pixel and no readout.
  setHoveredFrequency(std::nullopt);
}

// The sinks can hold the inbox longer than the panel lives. Clearing panel under the mutex stops
// later deliveries from queueing a call, and waiting data is released now instead of with the last
// sink.
SpectrogramPanelView::~SpectrogramPanelView() {
  std::lock_guard<std::mutex> lock(mInbox->mutex);
  mInbox->panel = nullptr;
  mInbox->data.reset();
}

void SpectrogramPanelView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Show events come again after each hide, but only the first one has an effect.
  panelAppeared();
}

void SpectrogramPanelView::panelAppeared() {
  if (mAppeared) {
    return;
  }
  mAppeared = true;
  const SpectrogramUISettings& s = mModel.initialUISettings;
  // The range is filled before the switch is set further down, because
  // setShowOnlySelectedFrequencies reads the effective bounds from it.
  mFrequencyRange.minFreqValue = static_cast<float>(s.minFreq);
  mFrequencyRange.maxFreqValue = static_cast<float>(s.maxFreq);
  setMinFreqInt(s.minFreq);
  setMaxFreqInt(s.maxFreq);
  if (s.dynamicGain) {
    setDynamicGain(*s.dynamicGain);
    // A stored gain takes precedence over the one the data suggests.
    mHasInitialDynamicGain = true;
  }
  setLogarithmicScale(s.logarithmicScale);
  setShowOnlySelectedFrequencies(s.showOnlySelected);
  // Deferred to the event loop, so that it also clears focus given to a field while the panel is
  // being shown.
  QTimer::singleShot(0, this, [this] {
    mMinimumField->clearFocus();
    mMaximumField->clearFocus();
  });
  const std::shared_ptr<Inbox> inbox = mInbox;
  if (mModel.onData) {
    // Captures the inbox and not this, so the sink can outlive the panel.
    mModel.onData([inbox](std::shared_ptr<SpectrogramData> data) {
      std::lock_guard<std::mutex> lock(inbox->mutex);
      inbox->data = std::move(data);
      inbox->hasData = true;
      inbox->Post(inbox);
    });
  }
  if (mModel.onSettings) {
    mModel.onSettings([inbox](float minimumHz, float maximumHz, int64_t weighting) {
      std::lock_guard<std::mutex> lock(inbox->mutex);
      inbox->settings = std::make_tuple(minimumHz, maximumHz, weighting);
      inbox->Post(inbox);
    });
  }
}

// Acts once, and only after panelAppeared. The data last applied is told that it has been
// processed before the report goes out.
void SpectrogramPanelView::panelDisappeared() {
  if (!mAppeared || mDisappeared) {
    return;
  }
  mDisappeared = true;
  if (mSpectrogramData) mSpectrogramData->onDataProcessed();
  if (mOnClosed) mOnClosed(closeReport(mFrequencyRange, mDynamicGain, mLogarithmicScale, mShowOnlySelectedFrequencies));
}

SpectrogramUISettings SpectrogramPanelView::closeReport(const SpectrogramFrequencyRange& range, double dynamicGain,
                                                        bool logarithmicScale, bool showOnlySelected) {
  SpectrogramUISettings settings;
  // Fractions are cut, so 99.9 would be reported as 99. These are the user's own bounds, even
  // while the fields show those of the filter.
  settings.minFreq = static_cast<int32_t>(range.minFreqValue);
  settings.maxFreq = static_cast<int32_t>(range.maxFreqValue);
  settings.dynamicGain = dynamicGain;
  settings.logarithmicScale = logarithmicScale;
  settings.showOnlySelected = showOnlySelected;
  return settings;
}

void SpectrogramPanelView::receiveSpectrogramData(std::shared_ptr<SpectrogramData> data) {
  std::lock_guard<std::mutex> lock(mInbox->mutex);
  mInbox->data = std::move(data);
  mInbox->hasData = true;
  mInbox->Post(mInbox);
}

void SpectrogramPanelView::receiveSpectrogramSettings(float minimumHz, float maximumHz, int64_t weighting) {
  std::lock_guard<std::mutex> lock(mInbox->mutex);
  mInbox->settings = std::make_tuple(minimumHz, maximumHz, weighting);
  mInbox->Post(mInbox);
}

void SpectrogramPanelView::applyDelivered() {
  std::shared_ptr<SpectrogramData> data;
  bool hasData = false;
  std::optional<std::tuple<float, float, int64_t>> delivered;
  {
    std::lock_guard<std::mutex> lock(mInbox->mutex);
    // Reset in the same locked section that takes the values: a delivery after it queues a new
    // apply, so nothing is left lying in the inbox.
    mInbox->posted = false;
    hasData = std::exchange(mInbox->hasData, false);
    data = std::move(mInbox->data);
    mInbox->data.reset();
    delivered = std::exchange(mInbox->settings, std::nullopt);
  }
  if (delivered) {
    const auto [minimumHz, maximumHz, weighting] = *delivered;
    // The filter bounds enter the range first, because applyingRange works from it.
    mFrequencyRange.highpassFreq = minimumHz;
    mFrequencyRange.lowpassFreq = maximumHz;
    SpectrogramSettings settings = mFrequencyRange.applyingRange(mSpectrogramSettings);
    // A raw value that matches no weighting becomes unsupported; the previous weighting is not
    // kept.
    settings.soundWeighting = SoundWeightingFromRawValue(weighting).value_or(SoundWeighting::unsupported);
    setSpectrogramSettings(settings);
    // The fields follow the filter only in selected-only mode; otherwise they keep the user's
    // bounds.
    if (mFrequencyRange.showOnlyFiltered) {
      setMinFreqInt(static_cast<int64_t>(mFrequencyRange.highpassFreq));
      setMaxFreqInt(static_cast<int64_t>(mFrequencyRange.lowpassFreq));
    }
  }
  if (hasData && data) {
    mSpectrogramData = data;
    // One suggestion is taken at most. Data without one leaves the flag false, so the next data is
    // asked again.
    if (!mHasInitialDynamicGain) {
      if (const std::optional<double> gain = data->suggestedDynamicGain()) {
        setDynamicGain(*gain);
        mHasInitialDynamicGain = true;
      }
    }
    mView->setData(std::move(data));
  }
}

void SpectrogramPanelView::submitMinimum() {
  bool number = false;
  const qlonglong typed = mMinimumField->text().trimmed().toLongLong(&number);
  int64_t value = number ? typed : -1;
  // Text that is not a number became -1 and fails here just as 19 does. With a maximum of 5000,
  // 4999 is accepted, while 5000 falls back to the range's effective lower bound, which then
  // replaces the typed text.
  if (value < 20 || value >= mMaxFreqInt) value = static_cast<int64_t>(mFrequencyRange.effectiveLowerFrequency());
  setMinFreqInt(value);
  mFrequencyRange.minFreqValue = static_cast<float>(mMinFreqInt);
  setSpectrogramSettings(mFrequencyRange.applyingRange(mSpectrogramSettings));
  mMinimumField->clearFocus();
}

void SpectrogramPanelView::submitMaximum() {
  bool number = false;
  const qlonglong typed = mMaximumField->text().trimmed().toLongLong(&number);
  int64_t value = number ? typed : -1;
  // With a minimum of 20, 21 and 20000 are accepted; 20, 20001 and text that is not a number fall
  // back to the effective upper bound.
  if (!number || value > 20000 || value <= mMinFreqInt) {
    value = static_cast<int64_t>(mFrequencyRange.effectiveUpperFrequency());
  }
  setMaxFreqInt(value);
  mFrequencyRange.maxFreqValue = static_cast<float>(mMaxFreqInt);
  setSpectrogramSettings(mFrequencyRange.applyingRange(mSpectrogramSettings));
  mMaximumField->clearFocus();
}

void SpectrogramPanelView::setDynamicGain(double gain) {
  if (gain == mDynamicGain) {
    return;
  }
  mDynamicGain = gain;
  // The slider holds only tenths. For a gain of 42.37 it moves to 424, and unblocked its signal
  // would come back as 42.4 and overwrite the exact value.
  const QSignalBlocker block(mGainSlider);
  mGainSlider->setValue(static_cast<int>(std::lround(gain * kGainSliderSteps)));
  SpectrogramSettings settings = mSpectrogramSettings;
  settings.dBDynamicGain = static_cast<float>(gain);
  setSpectrogramSettings(settings);
}

void SpectrogramPanelView::setLogarithmicScale(bool logarithmic) {
  if (logarithmic == mLogarithmicScale) {
    return;
  }
  mLogarithmicScale = logarithmic;
  const QSignalBlocker block(mLogarithmicSwitch);
  mLogarithmicSwitch->setChecked(logarithmic);
  SpectrogramSettings settings = mSpectrogramSettings;
  settings.logarithmicScale = logarithmic;
  setSpectrogramSettings(settings);
}

void SpectrogramPanelView::setShowOnlySelectedFrequencies(bool show) {
  if (show == mShowOnlySelectedFrequencies) {
    return;
  }
  mShowOnlySelectedFrequencies = show;
  const QSignalBlocker block(mSelectedRangeSwitch);
  mSelectedRangeSwitch->setChecked(show);
  // Set before the range is applied and the effective bounds are read, so that both see the new
  // mode.
  mFrequencyRange.showOnlyFiltered = show;
  setSpectrogramSettings(mFrequencyRange.applyingRange(mSpectrogramSettings));
  setMinFreqInt(static_cast<int64_t>(mFrequencyRange.effectiveLowerFrequency()));
  setMaxFreqInt(static_cast<int64_t>(mFrequencyRange.effectiveUpperFrequency()));
  // The fields are locked while they show the filter's bounds, so submitting cannot store those as
  // the user's own.
  mMinimumField->setEnabled(!show);
  mMaximumField->setEnabled(!show);
}

// Keeps the number and the field's text equal. mFrequencyRange stays untouched, which lets the
// fields show filter bounds without losing the typed ones.
void SpectrogramPanelView::setMinFreqInt(int64_t value) {
  mMinFreqInt = value;
  mMinimumField->setText(QString::number(value));
}

void SpectrogramPanelView::setMaxFreqInt(int64_t value) {
  mMaxFreqInt = value;
  mMaximumField->setText(QString::number(value));
}

// The stored copy and the view change together. Callers start from the stored copy and alter only
// their part, so a gain change keeps the scale and range.
void SpectrogramPanelView::setSpectrogramSettings(const SpectrogramSettings& settings) {
  mSpectrogramSettings = settings;
  mView->updateSettings(settings);
}

void SpectrogramPanelView::setHoveredFrequency(std::optional<FrequencyPosition> position) {
  mHoveredFrequency = std::move(position);
  mBorderWidth = mHoveredFrequency ? 2 : 1;
  mViewFrame->setStyleSheet(
      QString("#spectrogramFrame { border: %1px solid rgba(255, 255, 255, 153); }").arg(mBorderWidth));
  // The margins match the border, so the view sits inside it. While a frequency is hovered, the
  // view is therefore one pixel smaller on each side.
  mViewFrame->layout()->setContentsMargins(mBorderWidth, mBorderWidth, mBorderWidth, mBorderWidth);
  if (mHoveredFrequency) {
    mHoverReadout->setText(SpectrogramFrequencyText(mHoveredFrequency->frequencyHz));
    mHoverReadout->adjustSize();
    mHoverReadout->show();
    // Labels created later are siblings stacked above the readout, so it is raised each time it is
    // shown.
    mHoverReadout->raise();
  } else {
    mHoverReadout->hide();
  }
  layoutLabelColumn();
}

void SpectrogramPanelView::setFrequencyLabels(std::vector<FrequencyPosition> labels) {
  mFrequencyLabels = std::move(labels);
  // Label widgets are reused: surplus ones are deleted from the end, lacking ones are added, and
  // then the texts are rewritten.
  while (mLabelTexts.size() > mFrequencyLabels.size()) {
    delete mLabelTexts.back();
    mLabelTexts.pop_back();
  }
  while (mLabelTexts.size() < mFrequencyLabels.size()) {
    auto* text = new QLabel(mLabelColumn);
    text->setFont(SpectrogramLabelFont());
    text->setStyleSheet("color: white;");
    // A child created under a visible parent stays hidden until it is shown.
    text->show();
    mLabelTexts.push_back(text);
  }
  for (size_t i = 0; i < mFrequencyLabels.size(); ++i) {
    mLabelTexts[i]->setText(SpectrogramFrequencyText(mFrequencyLabels[i].frequencyHz));
    mLabelTexts[i]->adjustSize();
  }
  layoutLabelColumn();
}

void SpectrogramPanelView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutLabelColumn();
}

bool SpectrogramPanelView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == mLabelColumn && event->type() == QEvent::Resize) layoutLabelColumn();
  return QWidget::eventFilter(watched, event);
}

void SpectrogramPanelView::layoutLabelColumn() {
  // Nothing can be placed until both the column and the view exist.
  if (mLabelColumn == nullptr || mView == nullptr) {
    return;
  }
  // Offsets count from the view's top edge.
  const int viewTop = mView->mapTo(this, QPoint(0, 0)).y() - mLabelColumn->y();
  for (size_t i = 0; i < mLabelTexts.size() && i < mFrequencyLabels.size(); ++i) {
    // With the view's top at 16 and an offset of 100.4, the label goes to 16 + 100 - 8 = 108.
    mLabelTexts[i]->move(0, viewTop + static_cast<int>(std::lround(mFrequencyLabels[i].offset)) - 8);
  }
  const int columnHeight = mLabelColumn->height();
  const int fieldHeight = mMaximumField->sizeHint().height();
  // Ten pixels above the view's top, but not above the column.
  mMaximumField->setGeometry(0, std::max(0, viewTop - 10), 57, fieldHeight);
  // Reaches 26 pixels below the view unless the column ends first. With a top of 16, a view height
  // of 300, a field height of 20 and a column height of 332, the smaller of 312 and 322 is taken.
  mMinimumField->setGeometry(0, std::min(columnHeight - fieldHeight, viewTop + mView->height() - fieldHeight + 26), 57,
                             fieldHeight);
  if (mHoveredFrequency) mHoverReadout->move(0, viewTop + static_cast<int>(std::lround(mHoveredFrequency->offset)));
}
