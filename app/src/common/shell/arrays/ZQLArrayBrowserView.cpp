#include <shell/arrays/ZQLArrayBrowserView.h>

#include <core/array/ArrayGroup.h>
#include <core/stream/block/StreamGroupSource.h>
#include <core/view/image/ZqImageUtil.h>

#include <zqf/log/ZqLog.h>

#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>

#include <exception>
#include <filesystem>
#include <string>

namespace {

// The first registered picture of that name; an empty image when there is none.
QImage NamedImage(const std::string& name) {
  for (const std::filesystem::path& candidate : ZqImageUtil::CandidateFiles(name, false)) {
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error)) {
      QImage image(QString::fromStdString(candidate.string()));
      if (!image.isNull()) {
        return image;
      }
    }
  }
  return QImage();
}

}  // namespace

ZQLArrayBrowserView::ZQLArrayBrowserView(QWidget* parent) : QWidget(parent) {
  mNext.image = NamedImage("selectNextGroup");
  mPrevious.image = NamedImage("selectPreviousGroup");
  layoutSublayers();
  update();
}

ZQLArrayBrowserView::~ZQLArrayBrowserView() = default;

void ZQLArrayBrowserView::setSelectedArrayGroup(std::shared_ptr<const ArrayGroup> group,
                                                std::shared_ptr<StreamGroupSource> source) {
  if (mDataDelegate != nullptr) {
    mDataDelegate->setSelectedArrayGroup(group, source);
  }
  std::weak_ptr<StreamGroupSource> weakSource = source;
  QMetaObject::invokeMethod(
      this, [this, group, weakSource] { rebuild(group, weakSource); }, Qt::QueuedConnection);
}

void ZQLArrayBrowserView::rebuild(std::shared_ptr<const ArrayGroup> group, std::weak_ptr<StreamGroupSource> source) {
  removeGroupLayers();
  const std::shared_ptr<StreamGroupSource> shown = source.lock();
  if (shown && !shown->GetInputStreamGroups().empty()) {
    const std::shared_ptr<const ArrayGroup> sourceGroup = shown->GetArrayGroup();
    std::unique_ptr<ZQLArrayGroupLayer> layer;
    try {
      layer = std::make_unique<ZQLArrayGroupLayer>(sourceGroup, shown);
    } catch (const std::exception& error) {
      // A description without outline, or attributes of the wrong kind: no page, as for a
      // source without groups (an exception must not reach the event loop).
      ZqPrintError("%s : %s", "ZQLArrayBrowserView::setSelectedArrayGroup", error.what());
    }
    if (layer) {
      layer->setArrayGroupDelegate(this);
      layer->setConnected(sourceGroup == mConnectedGroup);
      mSelected = layer.get();
      mGroupLayers.push_back(std::move(layer));
      if (mDataDelegate != nullptr) {
        mDataDelegate->setPreviewedArrayGroup(sourceGroup);
      }
    }
  }
  mNext.opacity = mGroupLayers.size() == 1 ? 0.5 : 1.0;
  mPrevious.opacity = 0.5;
  updateArrowLayersVisibily();
  setConnectedGroup(group);
  layoutSublayers();
  UpdateShown();
  update();
}

void ZQLArrayBrowserView::setHiddenWithoutPictures(bool hidden) {
  mHiddenWithoutPictures = hidden;
  UpdateShown();
}

void ZQLArrayBrowserView::setGivingWay(bool givingWay) {
  mGivingWay = givingWay;
  if (mHiddenWithoutPictures) {
    UpdateShown();
  } else {
    setVisible(!givingWay);
  }
}

void ZQLArrayBrowserView::UpdateShown() {
  if (!mHiddenWithoutPictures) return;
  bool pictures = false;
  for (const std::unique_ptr<ZQLArrayGroupLayer>& layer : mGroupLayers) {
    for (const QImage& image : layer->images()) pictures = pictures || !image.isNull();
  }
  setVisible(pictures && !mGivingWay);
}

void ZQLArrayBrowserView::removeGroupLayers() {
  mSelected = nullptr;
  mGroupLayers.clear();
}

void ZQLArrayBrowserView::clearAll() {
  if (mDataDelegate != nullptr) {
    mDataDelegate->setSelectedArrayGroup(nullptr, nullptr);
  }
  mSelected = nullptr;
  QMetaObject::invokeMethod(
      this,
      [this] {
        mGroupLayers.clear();
        mSelected = nullptr;
        UpdateShown();
        update();
      },
      Qt::QueuedConnection);
}

void ZQLArrayBrowserView::setConnectedGroup(std::shared_ptr<const ArrayGroup> group) {
  mConnectedGroup = std::move(group);
  for (const std::unique_ptr<ZQLArrayGroupLayer>& layer : mGroupLayers) {
    layer->setConnected(layer->arrayGroup() == mConnectedGroup);
  }
  update();
}

int ZQLArrayBrowserView::selectedIndex() const {
  for (size_t i = 0; i < mGroupLayers.size(); ++i) {
    if (mGroupLayers[i].get() == mSelected) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

void ZQLArrayBrowserView::moveSelection(int index) {
  const int count = static_cast<int>(mGroupLayers.size());
  mSelected = mGroupLayers[static_cast<size_t>(index)].get();
  layoutSublayers();
  update();
  const std::shared_ptr<const ArrayGroup> group = mSelected->arrayGroup();
  if (mViewDelegate != nullptr) {
    mViewDelegate->selectedGroupChanged(group);
  }
  mNext.opacity = count < 2 || index == count - 1 ? 0.5 : 1.0;
  mPrevious.opacity = index == 0 ? 0.5 : 1.0;
  if (mDataDelegate != nullptr) {
    mDataDelegate->setPreviewedArrayGroup(group);
  }
}

void ZQLArrayBrowserView::selectNext() {
  const int k = selectedIndex();
  if (mSelected == nullptr || k < 0) {
    return;
  }
  const int count = static_cast<int>(mGroupLayers.size());
  const int next = k + 1 >= count ? count - 1 : k + 1;
  if (next == k) {
    return;
  }
  moveSelection(next);
}

void ZQLArrayBrowserView::selectPrevious() {
  const int k = selectedIndex();
  if (mSelected == nullptr || k <= 0) {
    return;
  }
  moveSelection(k - 1);
}

void ZQLArrayBrowserView::setArrayGroupIsEditable(bool editable) {
  mEditable = editable;
  if (!editable) {
    const int count = static_cast<int>(mGroupLayers.size());
    int j = count;
    for (int i = 0; i < count; ++i) {
      if (mGroupLayers[static_cast<size_t>(i)]->arrayGroup() == mConnectedGroup) {
        j = i;
        break;
      }
    }
    if (j < count) {
      mSelected = mGroupLayers[static_cast<size_t>(j)].get();
      layoutSublayers();
    }
    mNext.opacity = j == count - 1 ? 0.5 : 1.0;
    mPrevious.opacity = j == 0 ? 0.5 : 1.0;
  }
  updateArrowLayersVisibily();
  update();
}

void ZQLArrayBrowserView::updateArrowLayersVisibily() {
  const bool hidden = mGroupLayers.size() < 2 || !mEditable;
  mNext.hidden = hidden;
  mPrevious.hidden = hidden;
}

QRectF ZQLArrayBrowserView::groupLayerFrame(size_t index) const {
  const double w = width();
  const double h = height();
  const int k = std::max(selectedIndex(), 0);
  return QRectF(-k * w + static_cast<double>(index) * w, 0.0, w, h);
}

void ZQLArrayBrowserView::layoutSublayers() {
  for (size_t i = 0; i < mGroupLayers.size(); ++i) {
    const QRectF frame = groupLayerFrame(i);
    mGroupLayers[i]->layout(QRectF(0.0, 0.0, frame.width(), frame.height()));
  }
  const double midY = 0.5 * height();
  const QSizeF next = mNext.image.size();
  const QSizeF previous = mPrevious.image.size();
  mNext.frame = QRectF(QPointF(width() - next.width() - 0.5 * next.width(), midY - 0.5 * next.height()), next);
  mPrevious.frame =
      QRectF(QPointF(previous.width() - 0.5 * previous.width(), midY - 0.5 * previous.height()), previous);
}

void ZQLArrayBrowserView::connectToGroup(std::shared_ptr<const ArrayGroup> group,
                                         std::shared_ptr<StreamGroupSource> source) {
  if (mViewDelegate != nullptr) {
    mViewDelegate->connectToGroup(std::move(group), std::move(source));
  }
}

QPointF ZQLArrayBrowserView::toLayer(const QPointF& widgetPoint) const {
  return QPointF(widgetPoint.x(), height() - widgetPoint.y());
}

void ZQLArrayBrowserView::appendGroupLayerForTesting(std::unique_ptr<ZQLArrayGroupLayer> layer) {
  layer->setArrayGroupDelegate(this);
  if (mSelected == nullptr) {
    mSelected = layer.get();
  }
  mGroupLayers.push_back(std::move(layer));
  layoutSublayers();
}

void ZQLArrayBrowserView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutSublayers();
}

void ZQLArrayBrowserView::mousePressEvent(QMouseEvent* event) {
  const QPointF point = toLayer(event->position());
  if (mEditable) {
    // The arrows take their clicks also while hidden.
    if (mNext.frame.contains(point)) {
      selectNext();
      return;
    }
    if (mPrevious.frame.contains(point)) {
      selectPrevious();
      return;
    }
  }
  for (size_t i = 0; i < mGroupLayers.size(); ++i) {
    const QRectF frame = groupLayerFrame(i);
    const QPointF inLayer = point - frame.topLeft();
    if (mGroupLayers[i]->hitsConnectButton(inLayer)) {
      mGroupLayers[i]->connect();
      return;
    }
  }
  QWidget::mousePressEvent(event);
}

void ZQLArrayBrowserView::paintEvent(QPaintEvent* /*event*/) {
  layoutSublayers();
  QPainter painter(this);
  const double w = width();
  const double h = height();
  // In layer coordinates the gradient runs from (midX, 0.3 h) to (midX, midY); y is flipped here.
  QRadialGradient background(QPointF(0.5 * w, 0.5 * h), 0.5 * w, QPointF(0.5 * w, h - 0.3 * h), 10.0);
  background.setColorAt(0.0, QColor::fromRgbF(0.8f, 0.8f, 0.8f));
  background.setColorAt(1.0, QColor::fromRgbF(0.5f, 0.5f, 0.5f));
  background.setSpread(QGradient::PadSpread);
  painter.fillRect(rect(), background);
  for (size_t i = 0; i < mGroupLayers.size(); ++i) {
    const QRectF frame = groupLayerFrame(i);
    if (!frame.intersects(QRectF(0, 0, w, h))) {
      continue;
    }
    painter.save();
    painter.translate(frame.x(), h - frame.y() - frame.height());
    mGroupLayers[i]->paint(painter);
    painter.restore();
  }
  for (const Arrow* arrow : {&mPrevious, &mNext}) {
    if (arrow->hidden || arrow->image.isNull()) {
      continue;
    }
    painter.setOpacity(arrow->opacity);
    const QRectF page(arrow->frame.x(), h - arrow->frame.y() - arrow->frame.height(), arrow->frame.width(),
                      arrow->frame.height());
    painter.drawImage(page, arrow->image);
  }
  painter.setOpacity(1.0);
}
