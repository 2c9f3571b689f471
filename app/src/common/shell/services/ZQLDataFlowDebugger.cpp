/*
 * Shows a window of bars with the buffer fill levels of the selected source's synced streams. A
 * timer polls the levels, and each tick collects them in a map by key and matches the kept
 * controllers to it: a controller whose key is gone is dropped, and a new key gets one. The layout
 * is rebuilt when the set of keys has changed, while the values are written into the bars on every
 * tick.
 */
#include <shell/services/ZQLDataFlowDebugger.h>

#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/session/Session.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/session/SourceSelection.h>

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// The indicator's scale: its values are whole numbers.
constexpr double kScale = -1000.0;
// Integer division gives 16 ms, a little more than 60 ticks a second.
constexpr int kRefreshIntervalMs = 1000 / 60;

}  // namespace

ZQLFifoLevelViewController::ZQLFifoLevelViewController()
    : mBox(new QGroupBox), mLevel(new QProgressBar), mMinLabel(new QLabel), mMaxLabel(new QLabel) {
  auto* layout = new QHBoxLayout(mBox);
  layout->addWidget(mMinLabel);
  layout->addWidget(mLevel, 1);
  layout->addWidget(mMaxLabel);
  mLevel->setTextVisible(false);
}

ZQLFifoLevelViewController::~ZQLFifoLevelViewController() { delete mBox; }

void ZQLFifoLevelViewController::update(const StreamGroupSource::BufferFillLevel& record) {
  // All three values turn negative here. The sign cancels in the share, but the warning test has
  // to compare magnitudes. A level of 30 with a maximum of 120 gives -30000 / -120000 = 0.25, so
  // the bar stands at 250.
  mValue = record.fillLevels[0] * kScale;
  mMaximum = record.fillLevels[1] * kScale;
  mWarning = record.fillLevels[2] * kScale;
  // The bar shows what a level indicator shows for the negated values: the level's share of the
  // maximum, marked once the warning level is passed.
  const double share = mMaximum == 0 ? 0 : std::clamp(mValue / mMaximum, 0.0, 1.0);
  mLevel->setRange(0, 1000);
  mLevel->setValue(static_cast<int>(std::lround(share * 1000)));
  const bool warning = mWarning != 0 && std::abs(mValue) >= std::abs(mWarning);
  mLevel->setProperty("warning", warning);
  mLevel->setStyleSheet(warning ? "QProgressBar::chunk { background: #d9a400; }" : QString());
  mBox->setTitle(QString::fromStdString(record.description));
  mMinLabel->setText("0");
  char text[128];
  // Uses the unscaled maximum. %g keeps six significant digits, so 1048576 reads 1.04858e+06, and
  // text beyond the buffer is cut off.
  std::snprintf(text, sizeof text, "%g %s", record.fillLevels[1], record.unit.c_str());
  mMaxLabel->setText(QString::fromUtf8(text));
}

std::string ZQLFifoLevelViewController::minText() const { return mMinLabel->text().toStdString(); }
std::string ZQLFifoLevelViewController::maxText() const { return mMaxLabel->text().toStdString(); }
std::string ZQLFifoLevelViewController::title() const { return mBox->title().toStdString(); }

ZQLDataFlowDebugger::ZQLDataFlowDebugger(QWidget* parent) : QWidget(parent), mRootLayout(new QVBoxLayout(this)) {
  setWindowTitle("Data Flow Debugger");
  mRootLayout->addStretch(1);
  mTimer.setInterval(kRefreshIntervalMs);
  QObject::connect(&mTimer, &QTimer::timeout, this, [this] { updateUi(); });
  mTimer.start();
}

ZQLDataFlowDebugger::~ZQLDataFlowDebugger() {
  mTimer.stop();
  // Each controller deletes its box, which takes the box out of this window's children, so QWidget
  // does not delete it a second time.
  mActiveViews.clear();
}

void ZQLDataFlowDebugger::setSession(std::shared_ptr<Session> session, ZqEngine*) {
  // Without a session the path is null, and unless mSelected supplies a source the next tick
  // removes the bars.
  mSignalPath = session ? session->GetSessionResource<SignalPathSessionResource>() : nullptr;
}

void ZQLDataFlowDebugger::updateUi() {
  std::map<std::string, StreamGroupSource::BufferFillLevel> current;
  const auto selected = mSelected ? mSelected() : mSignalPath ? mSignalPath->GetSelectedResource() : nullptr;
  if (selected) {
    if (const auto synchronizer = selected->GetStreamDataSynchronizer()) {
      for (const SyncedSource& synced : synchronizer->GetSyncedSources()) {
        if (!synced.source) continue;
        for (const auto& record : synced.source->GetBufferFillLevels()) {
          // emplace keeps the first record for a key, so a second one with the same source,
          // identifier and description is ignored.
          current.emplace(
              selected->GetSourceName() + "." + synced.source->GetUniqueIdentifier() + "." + record.description,
              record);
        }
      }
    }
  }
  bool relayout = false;
  for (auto it = mActiveViews.begin(); it != mActiveViews.end();) {
    if (current.count(it->first) == 0) {
      it = mActiveViews.erase(it);
      relayout = true;
    } else {
      ++it;
    }
  }
  for (const auto& [key, record] : current) {
    if (mActiveViews.count(key) == 0) {
      mActiveViews.emplace(key, std::make_unique<ZQLFifoLevelViewController>());
      relayout = true;
    }
  }
  if (relayout) updateVerticalLayout();
  for (const auto& [key, record] : current) mActiveViews.at(key)->update(record);
}

// Deleting a taken item frees the layout's entry, not the box in it, so boxes that stay are simply
// added again. The old stretch goes the same way and has to be added anew at the end.
void ZQLDataFlowDebugger::updateVerticalLayout() {
  // The bars one under another in key order, the space left below them.
  while (mRootLayout->count() > 0) delete mRootLayout->takeAt(0);
  for (const auto& [key, controller] : mActiveViews) {
    controller->box()->setParent(this);
    mRootLayout->addWidget(controller->box());
    controller->box()->show();
  }
  mRootLayout->addStretch(1);
  ++mLayoutBuilds;
}
