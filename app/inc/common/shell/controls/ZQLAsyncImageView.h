#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>

// An image view that loads its picture from a URL in the background through the shared image
// cache, with a placeholder and an optional spinner meanwhile. "file://" followed by an absolute
// path is read from that path as it stands; "http://" and "https://" URLs are fetched with the
// system's HTTP client on the Internal pool, any other address fails. A cached URL is shown at
// once without a fetch. Only the last request's picture is shown: an earlier download that
// finishes later is cached but does not replace it. A failed download leaves the placeholder
// (and the spinner) in place. Main thread.
class ZQLAsyncImageView : public QWidget {
  Q_OBJECT

 public:
  explicit ZQLAsyncImageView(QWidget* parent = nullptr);
  ~ZQLAsyncImageView() override;

  void downloadImageFromURL(const QString& url, const QImage& placeholder, const QImage& errorImage,
                            bool displaySpinningWheel);
  void downloadImageFromURL(const QString& url) { downloadImageFromURL(url, QImage(), QImage(), false); }
  void downloadImageFromURL(const QString& url, const QImage& placeholder) {
    downloadImageFromURL(url, placeholder, QImage(), false);
  }
  void downloadImageFromURL(const QString& url, const QImage& placeholder, const QImage& errorImage) {
    downloadImageFromURL(url, placeholder, errorImage, false);
  }
  // Removes the spinner and cancels the running download; it then shows nothing.
  void cancelDownload();
  void addLoadingSpinner();
  void removeLoadingSpinner();

  QImage image() const { return mImage; }
  // Shows the image (none clears it), scaled down to fit (averaged over its pixels), centred.
  void setImage(const QImage& image);
  QWidget* spinningWheel() const { return mSpinningWheel; }
  QString urlString() const { return mUrlString; }
  // A download has been started and has not completed.
  bool downloading() const { return mDataTask != nullptr; }

  struct DataTask;
  // The worker's result (a null image for none), on the main thread.
  void finishDownloadFromWorker(const std::shared_ptr<DataTask>& task, const QImage& image);

 signals:
  // On the main thread, once per completed download: `shown` when its picture is now displayed
  // (false for a failure, a cancelled download or one that a later request replaced).
  void downloadFinished(ZQLAsyncImageView* sender, const QString& url, bool shown);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::shared_ptr<DataTask> mDataTask;
  QWidget* mSpinningWheel = nullptr;
  QString mUrlString;
  QImage mImage;
  // The picture at the size it was last drawn, when that is smaller, and whose copy it is.
  QImage mScaled;
  qint64 mScaledFrom = 0;
};
