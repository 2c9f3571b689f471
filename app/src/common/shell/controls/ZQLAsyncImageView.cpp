#include <shell/controls/ZQLAsyncImageView.h>

#include <shell/controls/ImageCache.h>

#include <zqf/log/ZqLog.h>
#include <zqf/network/http/ZqHttpsConnector.h>
#include <zqf/network/http/ZqHttpsSession.h>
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
#include <mutex>
#include <optional>
#include <vector>

// One download, shared by the view and the worker that runs it.
struct ZQLAsyncImageView::DataTask {
  QString url;
  std::atomic<bool> cancelled{false};
  std::mutex mutex;
  std::optional<ZqHttpsSession> session;  // while a fetch is outstanding

  void Cancel() {
    cancelled = true;
    std::lock_guard lock(mutex);
    if (session) {
      session->Cancel();
    }
  }
};

namespace {

constexpr const char* kFilePrefix = "file://";

// Hands the image (null for a failure) to the view on the main thread, when it still lives.
void Complete(const QPointer<ZQLAsyncImageView>& view, const std::shared_ptr<ZQLAsyncImageView::DataTask>& task,
              std::vector<uint8_t> data) {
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
        if (view) {
          view->finishDownloadFromWorker(task, image);
        }
      },
      Qt::QueuedConnection);
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return {};
  }
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

unsigned short HttpsPort(const std::string& port) {
  if (port.empty()) {
    return 443;
  }
  const unsigned long value = std::stoul(port);
  if (value == 0 || value > 65535) {
    throw std::invalid_argument("port out of range");
  }
  return static_cast<unsigned short>(value);
}

// Runs on a worker of the Internal pool: reads the file or starts the HTTPS fetch, whose reply
// arrives on the session's strand.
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
    if (parsed.scheme != "https") {
      throw std::invalid_argument("only https and file addresses are fetched");
    }
    const ZqURL::AuthorityParts authority = parsed.SplitAuthority();
    std::string target = parsed.path.empty() ? "/" : parsed.path;
    if (!parsed.query.empty()) {
      target += "?" + parsed.query;
    }
    const auto isControlOrSpace = [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7F; };
    if (std::any_of(target.begin(), target.end(), isControlOrSpace)) {
      throw std::invalid_argument("invalid character in the address");
    }
    if (task->cancelled) {
      Complete(view, task, {});
      return;
    }
    ZqHttpsConnector connector(
        ZqThreadPoolSingleton::GetInstance().GetThreadPool(ZqThreadPoolType::Internal).GetAsioIoService());
    ZqHttpsSession session =
        connector.CreateSession(authority.host, HttpsPort(authority.port), std::nullopt, std::chrono::seconds(30));
    {
      std::lock_guard lock(task->mutex);
      task->session = session;
    }
    if (task->cancelled) {
      session.Cancel();
    }
    session.GetAsync(
        target,
        [view, task](ZqHttpsSession::GetResponse response) {
          if (response.status / 100 != 2) {
            ZqPrintWarning("Image view: %s answered %d", task->url.toUtf8().constData(), response.status);
            response.body.clear();
          }
          Complete(view, task, std::move(response.body));
        },
        [view, task](ZqHttpsSession::Error error) {
          ZqPrintWarning("Image view: %s failed: %s", task->url.toUtf8().constData(), error.Description().c_str());
          Complete(view, task, {});
        },
        0, 0);
  } catch (const std::exception& e) {
    ZqPrintWarning("Image view: cannot fetch %s: %s", url.c_str(), e.what());
    Complete(view, task, {});
  }
}

}  // namespace

ZQLAsyncImageView::ZQLAsyncImageView(QWidget* parent) : QWidget(parent) {}

ZQLAsyncImageView::~ZQLAsyncImageView() {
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
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  const int w = width();
  const int h = height();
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
  QSizeF size = QSizeF(mImage.size()) / mImage.devicePixelRatio();
  if (size.width() > width() || size.height() > height()) {
    size.scale(QSizeF(this->size()), Qt::KeepAspectRatio);
  }
  const QRectF target(QPointF((width() - size.width()) / 2.0, (height() - size.height()) / 2.0), size);
  painter.drawImage(target, mImage);
}
