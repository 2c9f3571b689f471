#include <shell/arrays/ZQLArrayDiagnosticsController.h>

#include <shell/glue/ZQLCocoaDispatch.h>

#include <core/array/ArrayConfiguration.h>
#include <core/health/MicrophoneMonitor.h>
#include <core/healthcheck/ArrayHealthCalculator.h>
#include <core/session/Session.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/stream/block/ArrayInputStreamGroup.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/StreamGroupSource.h>
#include <core/view/image/ZqImageUtil.h>

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/image/ZqAvatar.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

namespace {

constexpr const char* kRemoved = "The array was removed, please reconnect and open this dialog again to retry.";
constexpr const char* kSourceChanged =
    "The source changed during processing, please reconnect and open this dialog again to retry.";

QPixmap NamedPixmap(const std::string& name) {
  for (const std::filesystem::path& candidate : ZqImageUtil::CandidateFiles(name, false)) {
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error)) {
      QPixmap pixmap(QString::fromStdString(candidate.string()));
      if (!pixmap.isNull()) return pixmap;
    }
  }
  return QPixmap();
}

std::vector<std::shared_ptr<InputStreamGroup>> MainSourceGroups(const std::shared_ptr<Session>& session) {
  if (!session) return {};
  const std::shared_ptr<SignalPathSessionResource> signalPath =
      session->GetSessionResource<SignalPathSessionResource>();
  const std::shared_ptr<StreamGroupSource> source = signalPath ? signalPath->GetMainStreamGroupSource() : nullptr;
  return source ? source->GetInputStreamGroups() : std::vector<std::shared_ptr<InputStreamGroup>>();
}

}  // namespace

// The window as the engine's threads see it: null once it is gone (read on the main thread).
struct ZQLArrayDiagnosticsController::Life {
  // Guards the pointer for pool work; the main thread reads it without.
  std::mutex mutex;
  ZQLArrayDiagnosticsController* controller;
};

ZQLArrayDiagnosticsController::ZQLArrayDiagnosticsController(QWidget* parent)
    : QDialog(parent),
      mGatherDataTimer(new QTimer(this)),
      mArraySelector(new QComboBox(this)),
      mArrayAvatarView(new QLabel(this)),
      mArrayInfoTextField(new QLabel(this)),
      mStatusImageView(new QLabel(this)),
      mProgressIndicator(new QProgressBar(this)),
      mProgressLabel(new QLabel(this)),
      mRunAnalysisButton(new QPushButton(tr("Run analysis"), this)),
      mCancelButton(new QPushButton(tr("Cancel"), this)),
      mLife(std::make_shared<Life>()) {
  mLife->controller = this;
  setObjectName("ZQLArrayDiagnosticsController");
  setWindowTitle(tr("Array diagnostics"));
  setWindowModality(Qt::WindowModal);
  mArraySelector->setObjectName("arraySelector");
  mArrayAvatarView->setObjectName("arrayAvatarView");
  mArrayAvatarView->setFixedSize(128, 128);
  mArrayAvatarView->setScaledContents(true);
  mArrayInfoTextField->setObjectName("arrayInfoTextField");
  mStatusImageView->setObjectName("statusImageView");
  mStatusImageView->setFixedSize(32, 32);
  mStatusImageView->hide();
  mProgressIndicator->setObjectName("progressIndicator");
  // Tenths of the 0 to 100 scale.
  mProgressIndicator->setRange(0, 1000);
  mProgressIndicator->hide();
  mProgressLabel->setObjectName("progressLabel");
  mProgressLabel->setWordWrap(true);
  mRunAnalysisButton->setObjectName("runAnalysisButton");
  mCancelButton->setObjectName("cancelButton");
  mCancelButton->hide();
  mGatherDataTimer->setInterval(300);

  auto* top = new QHBoxLayout();
  top->addWidget(mArrayAvatarView);
  auto* info = new QVBoxLayout();
  info->addWidget(mArraySelector);
  info->addWidget(mArrayInfoTextField);
  info->addStretch(1);
  top->addLayout(info, 1);
  auto* status = new QHBoxLayout();
  status->addWidget(mStatusImageView);
  status->addWidget(mProgressLabel, 1);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(mCancelButton);
  buttons->addWidget(mRunAnalysisButton);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(mProgressIndicator);
  layout->addLayout(status);
  layout->addLayout(buttons);

  connect(mArraySelector, &QComboBox::currentIndexChanged, this, [this] { arraySelectorChanged(); });
  connect(mRunAnalysisButton, &QPushButton::clicked, this, [this] {
    if (mRunAnalysisButton->property("closes").toBool()) {
      closeWindow();
    } else {
      runAnalysis();
    }
  });
  // Closing is the only way to cancel a run.
  connect(mCancelButton, &QPushButton::clicked, this, [this] { closeWindow(); });
  connect(mGatherDataTimer, &QTimer::timeout, this, [this] { updateMicGather(); });
}

ZQLArrayDiagnosticsController::~ZQLArrayDiagnosticsController() {
  {
    std::lock_guard<std::mutex> lock(mLife->mutex);
    mLife->controller = nullptr;
  }
  clearSession();
}

void ZQLArrayDiagnosticsController::onMain(std::function<void()> work) {
  const std::shared_ptr<Life> life = mLife;
  ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([life, work = std::move(work)] {
    if (life->controller != nullptr) work();
  });
}

void ZQLArrayDiagnosticsController::setSession(std::shared_ptr<Session> session, ZqEngine* /*engine*/) {
  mSession = std::move(session);
  setupArraySelector();
}

void ZQLArrayDiagnosticsController::setupArraySelector() {
  const QSignalBlocker blocker(mArraySelector);
  mArraySelector->clear();
  for (const std::shared_ptr<InputStreamGroup>& group : MainSourceGroups(mSession)) {
    if (group->GetType() == "MicrophoneArray") {
      mArraySelector->addItem(
          QString::fromStdString(group->GetInputStreamGroupAttributes().Get("ArraySerial").GetString()));
    }
  }
  arraySelectorChanged();
}

void ZQLArrayDiagnosticsController::arraySelectorChanged() {
  if (mArraySelector->currentIndex() < 0) {
    return;
  }
  const std::string title = mArraySelector->currentText().toStdString();
  for (const std::shared_ptr<InputStreamGroup>& group : MainSourceGroups(mSession)) {
    if (group->GetType() != "MicrophoneArray" ||
        group->GetInputStreamGroupAttributes().Get("ArraySerial").GetString() != title) {
      continue;
    }
    const std::shared_ptr<ArrayInputStreamGroup> array = std::dynamic_pointer_cast<ArrayInputStreamGroup>(group);
    if (!array) continue;
    QPixmap avatar;
    try {
      if (const std::shared_ptr<const ArrayConfiguration> configuration = array->GetArrayConfiguration()) {
        if (const std::shared_ptr<ZqAvatar> picture = configuration->GetArrayDescription().GetArrayAvatar(
                ZqAvatar::Png, ZqAvatar::Front, ZqSize2<int>(256, 256))) {
          if (const std::shared_ptr<const ZqDataBlock> data = picture->GetImageData()) {
            avatar.loadFromData(static_cast<const uchar*>(data->Data()), static_cast<uint>(data->Size()));
          }
        }
      }
    } catch (const std::exception& error) {
      ZqPrintError("%s : %s", "-[ZQLArrayDiagnosticsController arraySelectorChanged:]", error.what());
    }
    mArrayAvatarView->setPixmap(avatar);
    mArrayInfoTextField->setText(tr("Microphone array health check, %1").arg(QString::fromStdString(title)));
    mSelectedArrayIsg = array;
  }
}

void ZQLArrayDiagnosticsController::setProgress(double value) {
  mProgressValue = value;
  mProgressIndicator->setValue(static_cast<int>(value * 10.0 + 0.5));
}

int ZQLArrayDiagnosticsController::gatherTimerPeriodMs() const {
  return mGatherDataTimer->isActive() ? mGatherDataTimer->interval() : 0;
}

void ZQLArrayDiagnosticsController::stopGatherTimer() { mGatherDataTimer->stop(); }

void ZQLArrayDiagnosticsController::endState() {
  mCancelButton->hide();
  mRunAnalysisButton->setEnabled(true);
  mRunAnalysisButton->setText(tr("Ok"));
  mRunAnalysisButton->setProperty("closes", true);
}

void ZQLArrayDiagnosticsController::runAnalysis() {
  mRunAnalysisButton->setEnabled(false);
  mArraySelector->setEnabled(false);
  mCancelButton->show();
  mProgressIndicator->show();
  setProgress(0.0);
  mProgressLabel->setText(tr("Gathering data, do not touch the array"));
  std::vector<ZqScopedConnection> dropped;
  std::shared_ptr<ArrayHealthCalculator> previous;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    dropped.swap(mConnectionList);
    previous = std::move(mArrayHealthCalculator);
  }
  dropped.clear();
  if (previous) previous->CancelCalculation();
  previous.reset();

  const std::shared_ptr<ArrayInputStreamGroup> array = mSelectedArrayIsg.lock();
  std::shared_ptr<const ArrayConfiguration> configuration;
  try {
    configuration = array ? array->GetArrayConfiguration() : nullptr;
  } catch (const std::exception& error) {
    ZqPrintError("%s : %s", "-[ZQLArrayDiagnosticsController runAnalysis:]", error.what());
  }
  const std::shared_ptr<MicrophoneMonitor> monitor =
      configuration ? configuration->GetManagingMicrophoneMonitor() : nullptr;
  std::shared_ptr<SignalPathSessionResource> signalPath =
      mSession ? mSession->GetSessionResource<SignalPathSessionResource>() : nullptr;
  if (!array || !monitor || !signalPath) {
    // A run needs the array and its monitor.
    mProgressLabel->setText(tr(kRemoved));
    endState();
    return;
  }
  std::vector<ZqScopedConnection> connections;
  connections.push_back(signalPath->ConnectToSelectedSourceChangedSignal([this](ZqKeyValueList) { sourceChanged(); }));
  connections.push_back(monitor->ConnectToIsStableSignal([this] { microphoneMonitorStable(); }));
  {
    std::lock_guard<std::mutex> lock(mMutex);
    for (ZqScopedConnection& connection : connections) mConnectionList.push_back(std::move(connection));
  }
  mTimerRan = 0;
  if (monitor->IsStable()) {
    const std::shared_ptr<Life> life = mLife;
    ZqThreadPoolSingleton::GetInstance()
        .GetThreadPool(ZqThreadPoolType::Internal)
        .RunFunction(
            [life] {
              std::lock_guard<std::mutex> alive(life->mutex);
              ZQLArrayDiagnosticsController* self = life->controller;
              if (self == nullptr) return;
              bool running = false;
              {
                std::lock_guard<std::mutex> lock(self->mMutex);
                running = !self->mConnectionList.empty();
              }
              if (running) self->microphoneMonitorStable();
            },
            "Array diagnostics");
  } else {
    mGatherDataTimer->start();
  }
}

void ZQLArrayDiagnosticsController::updateMicGather() {
  ++mTimerRan;
  setProgress(std::min(mTimerRan * 0.1, 20.0));
}

void ZQLArrayDiagnosticsController::microphoneMonitorStable() {
  onMain([this] {
    stopGatherTimer();
    setProgress(20.0);
  });
  performArrayHealthCalculation();
}

void ZQLArrayDiagnosticsController::performArrayHealthCalculation() {
  const std::vector<ArrayHealthFrequencyBand> bands = ArrayHealthCalculator::GetDefaultFrequencyBands();
  const std::vector<DetachedSweeper::EvaluatedDirection> directions =
      ArrayHealthCalculator::GetDefaultEvaluatedDirections();
  const std::shared_ptr<ArrayInputStreamGroup> array = mSelectedArrayIsg.lock();
  if (!array) {
    return;
  }
  const std::string serial = array->GetInputStreamGroupAttributes().Get("ArraySerial").ConvertToString();
  auto calculator = std::make_shared<ArrayHealthCalculator>(serial, array, bands, directions);
  std::vector<ZqScopedConnection> connections;
  connections.push_back(ZqScopedConnection::Create(calculator->GetArrayHealthCalculatorResultSignal().connect(
      [this](std::shared_ptr<ArrayHealthIndicator> result) { arrayHealthCalculationFinishedWithResult(result); })));
  connections.push_back(ZqScopedConnection::Create(calculator->GetProgressSignal().connect(
      [this](double progress, std::string status) { arrayHealthCalculatorProgress(progress, status); })));
  // Fires without a result only when the check failed; a result drops this connection first.
  connections.push_back(ZqScopedConnection::Create(
      calculator->GetArrayHealthCalculatorFinishedSignal().connect([this] { arrayHealthCalculationFailed(); })));
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // Torn down meanwhile: nothing is started.
    if (mConnectionList.empty()) return;
    mArrayHealthCalculator = calculator;
    for (ZqScopedConnection& connection : connections) mConnectionList.push_back(std::move(connection));
  }
  calculator->CalculateArrayHealth();
}

void ZQLArrayDiagnosticsController::arrayHealthCalculatorProgress(double progress, const std::string& status) {
  onMain([this, progress, status] {
    setProgress(20.0 + 80.0 * progress);
    mProgressLabel->setText(QString::fromStdString(status));
  });
}

void ZQLArrayDiagnosticsController::arrayHealthCalculationFinishedWithResult(
    std::shared_ptr<ArrayHealthIndicator> result) {
  std::vector<ZqScopedConnection> dropped;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    dropped.swap(mConnectionList);
  }
  // Disconnecting from inside the result's own slot is allowed by the signal; no further call of
  // this run arrives.
  dropped.clear();
  onMain([this, result] {
    // The calculator's "Finished" follows the result; the bar shows it here.
    setProgress(100.0);
    struct Verdict {
      int classification;
      const char* text;
      const char* badge;
    };
    static const Verdict kVerdicts[] = {
        {0, "Array health condition: Excellent", "badge-good"},
        {2, "Array health condition: Reduced but usable", "badge-warn"},
        {1, "Array health condition: Severely reduced performance, please contact support", "badge-bad"},
    };
    const int classification = result ? static_cast<int>(result->GetArrayHealthClassification()) : -1;
    for (const Verdict& verdict : kVerdicts) {
      if (verdict.classification == classification) {
        mProgressLabel->setText(tr(verdict.text));
        mStatusImageName = verdict.badge;
        mStatusImageView->setPixmap(NamedPixmap(verdict.badge));
        mStatusImageView->show();
      }
    }
    endState();
    mArraySelector->setEnabled(true);
  });
}

void ZQLArrayDiagnosticsController::arrayHealthCalculationFailed() {
  std::vector<ZqScopedConnection> dropped;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    dropped.swap(mConnectionList);
  }
  dropped.clear();
  // The label keeps the calculator's "Failed: " report.
  onMain([this] {
    endState();
    mArraySelector->setEnabled(true);
  });
}

void ZQLArrayDiagnosticsController::sourceChanged() {
  clearSession();
  onMain([this] {
    mProgressLabel->setText(tr(kSourceChanged));
    endState();
  });
}

void ZQLArrayDiagnosticsController::clearSession() {
  std::vector<ZqScopedConnection> dropped;
  std::shared_ptr<ArrayHealthCalculator> calculator;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    dropped.swap(mConnectionList);
    calculator = std::move(mArrayHealthCalculator);
  }
  dropped.clear();
  if (calculator) calculator->CancelCalculation();
  calculator.reset();
  if (ZQLCocoaDispatch::isMainThread()) {
    stopGatherTimer();
  } else {
    onMain([this] { stopGatherTimer(); });
  }
  mSession.reset();
}

void ZQLArrayDiagnosticsController::closeWindow() {
  clearSession();
  done(QDialog::Accepted);
}
