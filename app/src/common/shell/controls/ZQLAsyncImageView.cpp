/*
 * Shows an image loaded from a file or web address without blocking the main thread. A request
 * first tries the shared image cache; on a miss it shows the placeholder and queues Fetch on a
 * worker, which passes the bytes to Complete for decoding and caching, and the result is posted
 * back to finishDownloadFromWorker. The current task pointer tells the latest request from older
 * ones. Widget state is touched only on the main thread, while the task's cancelled flag is atomic
 * because both sides use it.
 */
#include <shell/controls/ZQLAsyncImageView.h>

#include <shell/controls/ImageCache.h>

#include <zqf/filesystem/ZqFstream.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/network/http/HttpUtils.h>
#include <zqf/network/socket/ZqURL.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>

#include <QCoreApplication>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <vector>

// One download, shared by the view and the worker that runs it. A cancelled download's reply
// is dropped when it comes.
struct ZQLAsyncImageView::DataTask {
  QString url;
  std::atomic<bool> cancelled{false};

  void Cancel() { cancelled = true; }
};

namespace {

constexpr const char* kFilePrefix = "file://";

// Hands the image (null for a failure) to the view on the main thread, when it still lives.
void Complete(const QPointer<ZQLAsyncImageView>& view, const std::shared_ptr<ZQLAsyncImageView::DataTask>& task,
              std::vector<uint8_t> data) {
  // Stays null for empty data, a cancelled task or undecodable bytes. It is posted all the same,
  // so a view that still exists reports the end of each download.
  QImage image;
  if (!data.empty() && !task->cancelled) {
    image = QImage::fromData(data.data(), static_cast<int>(data.size()));
    if (image.isNull()) {
      ZqPrintWarning("Image view: no picture in the %zu bytes of %s", data.size(), task->url.toUtf8().constData());
    } else {
      ImageCache::sharedInstance().insertImage(image, task->url);
    }
  }
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [view, task, image] {
        // Tested here and not on the worker, because the view is destroyed on the main thread and
        // so cannot vanish between the test and the call.
        if (view) {
          view->finishDownloadFromWorker(task, image);
        }
      },
      Qt::QueuedConnection);
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  ZqIfstream file(path, std::ios::binary);
  if (!file) {
    return {};
  }
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Runs on a worker of the Internal pool: reads the file, or starts the fetch through the
// system's HTTP client, whose reply arrives on that pool.
void Fetch(const QPointer<ZQLAsyncImageView>& view, const std::shared_ptr<ZQLAsyncImageView::DataTask>& task) {
  const std::string url = task->url.toStdString();
  if (url.rfind(kFilePrefix, 0) == 0) {
    std::vector<uint8_t> data = ReadFile(url.substr(std::char_traits<char>::length(kFilePrefix)));
    if (data.empty()) {
      ZqPrintWarning("Image view: cannot read %s", url.c_str());
    }
    Complete(view, task, std::move(data));
    return;
  }
  try {
    const ZqURL parsed = ZqURL::ParseURLComponents(url);
    if (parsed.scheme != "http" && parsed.scheme != "https") {
      throw std::invalid_argument("only http, https and file addresses are fetched");
    }
    // The cast keeps bytes from 0x80 up, as found in UTF-8 text, from counting as negative and
    // being rejected as control characters.
    const auto isControlOrSpace = [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7F; };
    if (std::any_of(parsed.path.begin(), parsed.path.end(), isControlOrSpace) ||
        std::any_of(parsed.query.begin(), parsed.query.end(), isControlOrSpace)) {
      throw std::invalid_argument("invalid character in the address");
    }
    // The task may have been cancelled while it waited in the pool; no request is sent then, but
    // completion is still reported.
    if (task->cancelled) {
      Complete(view, task, {});
      return;
    }
    HttpUtils::ZqUrlRequest request;
    request.url = url;
    HttpUtils::RunUrlRequest(std::move(request), [view, task](HttpUtils::ZqUrlResponse response) {
      std::vector<uint8_t> data;
      if (response.statusCode == 0) {
        // Integer division accepts 200 to 299: 204 / 100 is 2, while 304 / 100 is 3 and counts as
        // a failure. In each failing branch the data stays empty, which Complete turns into a null
        // image.
        ZqPrintWarning("Image view: %s failed: %s", task->url.toUtf8().constData(), response.error.c_str());
      } else if (response.statusCode / 100 != 2) {
        ZqPrintWarning("Image view: %s answered %u", task->url.toUtf8().constData(), response.statusCode);
      } else if (response.body) {
        const auto* bytes = static_cast<const uint8_t*>(response.body->Data());
        data.assign(bytes, bytes + response.body->Size());
      }
      Complete(view, task, std::move(data));
    });
  } catch (const std::exception& e) {
    ZqPrintWarning("Image view: cannot fetch %s: %s", url.c_str(), e.what());
    Complete(view, task, {});
  }
}

}  // namespace

ZQLAsyncImageView::ZQLAsyncImageView(QWidget* parent) : QWidget(parent) {}

ZQLAsyncImageView::~ZQLAsyncImageView() {
  // The worker shares ownership of the task, so it can finish after the view is gone; the flag
  // makes it skip decoding.
  if (mDataTask) {
    mDataTask->Cancel();
  }
}

void ZQLAsyncImageView::setImage(const QImage& image) {
  mImage = image;
  update();
}

void ZQLAsyncImageView::downloadImageFromURL(const QString& url, const QImage& placeholder, const QImage&,
                                             bool displaySpinningWheel) {
  mUrlString = url;
  if (const std::optional<QImage> cached = ImageCache::sharedInstance().imageForKey(url)) {
    // A download still running belongs to an earlier request now.
    mDataTask.reset();
    removeLoadingSpinner();
    setImage(*cached);
    return;
  }
  setImage(placeholder);
  if (displaySpinningWheel) {
    addLoadingSpinner();
  }
  // An earlier download still running is not cancelled; its picture is cached but not shown.
  auto task = std::make_shared<DataTask>();
  task->url = url;
  mDataTask = task;
  const QPointer<ZQLAsyncImageView> view(this);
  ZqThreadPoolSingleton::GetInstance()
      .GetThreadPool(ZqThreadPoolType::Internal)
      .RunFunction([view, task] { Fetch(view, task); }, "Image download");
}

// Runs for outdated and cancelled tasks too. Only the task that is still current may change the
// picture; the others just emit the signal with shown set to false. The pointer is cleared before
// the signal, so a slot can start a new download.
void ZQLAsyncImageView::finishDownloadFromWorker(const std::shared_ptr<DataTask>& task, const QImage& image) {
  const bool latest = task == mDataTask;
  if (latest) {
    mDataTask.reset();
  }
  const bool shown = latest && !image.isNull() && !task->cancelled;
  if (shown) {
    setImage(image);
    removeLoadingSpinner();
  }
  emit downloadFinished(this, task->url, shown);
}

void ZQLAsyncImageView::cancelDownload() {
  removeLoadingSpinner();
  if (mDataTask) {
    mDataTask->Cancel();
  }
  mDataTask.reset();
}

void ZQLAsyncImageView::addLoadingSpinner() {
  removeLoadingSpinner();
  auto* spinner = new QProgressBar(this);
  spinner->setObjectName("spinningWheel");
  // An empty range makes the bar a busy indicator without a percentage.
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  const int w = width();
  const int h = height();
  // Centres the indicator by subtracting half its size: a 200 x 100 view gets 32 x 32 at (84, 34),
  // and a 40 x 40 view gets 16 x 16 at (12, 12).
  if (w >= 64 && h >= 64) {
    spinner->setGeometry(w / 2 - 16, h / 2 - 16, 32, 32);
  } else if (w >= 16 && w < 64 && h >= 16 && h < 64) {
    spinner->setGeometry(w / 2 - 8, h / 2 - 8, 16, 16);
  }
  spinner->show();
  mSpinningWheel = spinner;
}

void ZQLAsyncImageView::removeLoadingSpinner() {
  delete mSpinningWheel;
  mSpinningWheel = nullptr;
}

void ZQLAsyncImageView::paintEvent(QPaintEvent*) {
  if (mImage.isNull()) {
    return;
  }
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // Works in logical units. A picture larger than the view is shrunk to fit, and a smaller one
  // keeps its size and is centred. An 800 x 600 image of ratio 1 in a 200 x 200 view becomes 200 x
  // 150 at (0, 25).
  QSizeF size = QSizeF(mImage.size()) / mImage.devicePixelRatio();
  if (size.width() > width() || size.height() > height()) {
    size.scale(QSizeF(this->size()), Qt::KeepAspectRatio);
  }
  const QRectF target(QPointF((width() - size.width()) / 2.0, (height() - size.height()) / 2.0), size);
  // A picture drawn smaller is averaged over its pixels rather than sampled, so that a large
  // picture keeps its fine lines in a small view; the smaller copy is kept for the next paints.
  const QSize pixels = (size * devicePixelRatioF()).toSize();
  if (!pixels.isEmpty() && pixels.width() < mImage.width() && pixels.height() < mImage.height()) {
    // The copy is redone when the target size or the image changes. The aspect ratio is already in
    // pixels, and applying it again could round to another size, which would fail this test on
    // each paint.
    if (mScaled.size() != pixels || mScaledFrom != mImage.cacheKey()) {
      mScaled = mImage.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
      mScaledFrom = mImage.cacheKey();
    }
    painter.drawImage(target, mScaled);
    return;
  }
  painter.drawImage(target, mImage);
}
