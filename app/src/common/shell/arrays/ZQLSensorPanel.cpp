#include <shell/arrays/ZQLSensorPanel.h>

#include <shell/arrays/ZQLSensorView.h>
#include <shell/theme/ZQLAppTheme.h>
#include <shell/theme/ZQLThemeManager.h>
#include <shell/widgets/ZQLQtTheme.h>

#include <QBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <utility>

ZQLSensorPanel::ZQLSensorPanel(std::shared_ptr<ZQLSensorViewController> controller, QWidget* parent)
    : QWidget(parent), mController(std::move(controller)) {
  setObjectName("sensorPanel");
  const ZQLAppTheme& theme = ZQLThemeManager::currentTheme();
  setPalette(ZQLQtTheme::Palette(theme));
  setAutoFillBackground(true);
  setMinimumSize(kColumnWidth, kPanelHeight);
  auto* row = new QBoxLayout(QBoxLayout::LeftToRight, this);
  mDialsLayout = row;
  row->setContentsMargins(4, 4, 4, 2);
  row->setSpacing(8);
  for (int i = 0; i < 2; ++i) {
    auto* column = new QVBoxLayout();
    column->setSpacing(0);
    mDials[i] = new ZQLSensorView(this);
    mDials[i]->setObjectName(QString("sensorViewInput%1").arg(i + 1));
    mCaptions[i] = new QLabel(QString("Input %1").arg(i + 1), this);
    mCaptions[i]->setObjectName(QString("sensor%1Text").arg(i + 1));
    mCaptions[i]->setAlignment(Qt::AlignCenter);
    QPalette caption = mCaptions[i]->palette();
    caption.setColor(QPalette::WindowText, ZQLQtTheme::Color(theme.sensorViewTextColor()));
    mCaptions[i]->setPalette(caption);
    column->addWidget(mDials[i], 1);
    column->addWidget(mCaptions[i]);
    row->addLayout(column, 1);
  }
  hide();
  if (mController) mController->setView(this);
}

ZQLSensorPanel::~ZQLSensorPanel() {
  if (mController) mController->setView(nullptr);
}

int ZQLSensorPanel::heightForWidth(int width) const {
  if (width >= kRowWidth) return kPanelHeight;
  return width >= kColumnWidth ? kColumnHeight : -1;
}

void ZQLSensorPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  mDialsLayout->setDirection(width() >= kRowWidth ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
}

ZQLSensorView* ZQLSensorPanel::inputView(int input) const {
  return input == 1 || input == 2 ? mDials[input - 1] : nullptr;
}

QLabel* ZQLSensorPanel::captionLabel(int input) const {
  return input == 1 || input == 2 ? mCaptions[input - 1] : nullptr;
}

void ZQLSensorPanel::setPanelHidden(bool hidden) {
  if (isHidden() != hidden) setHidden(hidden);
}

void ZQLSensorPanel::setInputCaption(int input, const std::string& caption) {
  QLabel* label = captionLabel(input);
  const QString text = QString::fromStdString(caption);
  if (label != nullptr && label->text() != text) label->setText(text);
}

void ZQLSensorPanel::setInputValue(int input, double value) {
  if (ZQLSensorView* dial = inputView(input)) dial->setSensorValue(value);
}

void ZQLSensorPanel::setInputType(int input, int sensorType) {
  if (ZQLSensorView* dial = inputView(input)) dial->setSensorType(sensorType);
}
