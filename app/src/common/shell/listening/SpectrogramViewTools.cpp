#include <shell/listening/SpectrogramViewTools.h>

#include <shell/listening/SpectrogramPanelView.h>
#include <shell/widgets/ZQLExportNotice.h>
#include <shell/widgets/ZQLUserFolders.h>

#include <core/view/image/ZqImageUtil.h>

#include <zqf/codec/JpegCodec.h>
#include <zqf/filesystem/ZqFstream.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/memory/ZqDataBlock.h>

#include <QCloseEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QImage>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>
#include <utility>

namespace {

// The window around the panel: its close (button, close function or a second show request)
// tells the delegate, then the panel sends its close report. It floats above the application's
// windows while the application is active; while another program has the focus it is hidden,
// and it comes back as it was (hiding is no close: the panel keeps its state and reports nothing).
class SpectrogramWindow : public QWidget {
 public:
  SpectrogramWindow(QWidget* parent, const SpectrogramWindowDelegate& delegate) : QWidget(parent), mDelegate(delegate) {
    setObjectName("spectrogramWindow");
    setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_DeleteOnClose);
    // Shown again without taking the focus from the window the user went back to; the first
    // show asks for the focus itself.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle("Spectrogram");
    new QVBoxLayout(this);
    layout()->setContentsMargins(0, 0, 0, 0);
    QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                     [this](Qt::ApplicationState state) { followApplicationState(state); });
  }
  void setPanel(SpectrogramPanelView* panel) {
    mPanel = panel;
    layout()->addWidget(panel);
  }

 protected:
  void closeEvent(QCloseEvent* event) override {
    QWidget::closeEvent(event);
    mDelegate.windowWillClose();
    if (mPanel != nullptr) mPanel->panelDisappeared();
  }

 private:
  void followApplicationState(Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) {
      if (!mHiddenWhileInactive) return;
      mHiddenWhileInactive = false;
      show();
    } else if (isVisible() && !mHidePending) {
      // While the focus moves between the application's windows, X11 may report it inactive and
      // active again in one go: only a state that outlasts the events already queued hides the
      // window. Hiding the window that has the focus sends the focus to the root window, which
      // without a window manager nothing gives back.
      mHidePending = true;
      QTimer::singleShot(0, this, [this] {
        mHidePending = false;
        if (QGuiApplication::applicationState() == Qt::ApplicationActive || !isVisible()) return;
        mHiddenWhileInactive = true;
        hide();
      });
    }
  }

  const SpectrogramWindowDelegate& mDelegate;
  SpectrogramPanelView* mPanel = nullptr;
  bool mHiddenWhileInactive = false;
  bool mHidePending = false;
};

QPointer<QWidget>& OpenSpectrogramWindow() {
  static QPointer<QWidget> window;
  return window;
}

QPointer<QWidget>& SpectrogramParentWindow() {
  static QPointer<QWidget> parent;
  return parent;
}

const SpectrogramWindowDelegate& SharedSpectrogramDelegate() {
  static const SpectrogramWindowDelegate delegate([] { OpenSpectrogramWindow() = nullptr; });
  return delegate;
}

void ShowExportError(QWidget* parent, const QString& text) {
  auto* box = new QMessageBox(QMessageBox::Warning, "Export spectrogram", text, QMessageBox::Ok, parent);
  box->setObjectName("spectrogramExportError");
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

// A name beside the target that nothing else uses.
std::filesystem::path TemporaryPictureFor(const std::filesystem::path& path) {
  std::random_device random;
  char suffix[32];
  std::snprintf(suffix, sizeof(suffix), ".%08x.tmp", static_cast<unsigned>(random()));
  std::filesystem::path name = path.filename();
  name += suffix;
  return path.parent_path() / name;
}

// Writes the picture: JPEG for the extension "jpg", PNG for any other; under a temporary name,
// renamed when whole. Empty on success, else the failure, also printed.
std::string WritePicture(const QImage& captured, const std::string& path) {
  const QImage picture = captured.convertToFormat(QImage::Format_RGBA8888);
  auto image = std::make_shared<RawRgbImage>(RawRgbImage::Size{picture.width(), picture.height()});
  for (int y = 0; y < picture.height(); ++y) {
    std::memcpy(image->Data() + static_cast<size_t>(y) * image->rowStride, picture.constScanLine(y),
                static_cast<size_t>(picture.width()) * 4);
  }
  const std::filesystem::path target(path);
  const std::filesystem::path temporary = TemporaryPictureFor(target);
  const bool jpeg = target.extension() == ".jpg";
  std::error_code ignored;
  {
    ZqOfstream probe(temporary, std::ios::binary | std::ios::trunc);
    if (!probe) {
      std::printf("Failed to create CGImageDestination for %s\n", path.c_str());
      std::fflush(stdout);
      return "Failed to create CGImageDestination for " + path;
    }
  }
  try {
    if (jpeg) {
      const std::shared_ptr<ZqDataBlock> encoded = JpegCodec::EncodeRawToJpeg(image, 0.9f);
      ZqOfstream out(temporary, std::ios::binary | std::ios::trunc);
      out.write(static_cast<const char*>(encoded->Data()), static_cast<std::streamsize>(encoded->Size()));
      out.close();
      if (!out) throw std::runtime_error("short write");
    } else {
      ZqImageUtil::ExportPngImage(temporary.string(), image, false);
    }
    std::filesystem::rename(temporary, target);
  } catch (const std::exception&) {
    std::filesystem::remove(temporary, ignored);
    std::printf("Failed to write image to %s\n", path.c_str());
    std::fflush(stdout);
    return "Failed to write image to " + path;
  }
  return "";
}

}  // namespace

std::function<void()> SpectrogramViewTools::showWithInitialUiSettings(
    SpectrogramUISettings settings, std::function<void(DataSink)> onSpectrogramData,
    std::function<void(SettingsSink)> onSpectrogramSettings, std::function<void(SpectrogramUISettings)> onClosed) {
  if (QWidget* open = OpenSpectrogramWindow()) {
    open->close();
    return [] {};
  }
  auto* window = new SpectrogramWindow(SpectrogramParentWindow(), SharedSpectrogramDelegate());
  SpectrogramModel model{settings, std::move(onSpectrogramData), std::move(onSpectrogramSettings)};
  auto* panel = new SpectrogramPanelView(
      std::move(model), [] { takeSnapshot(); }, onClosed, window);
  window->setPanel(panel);
  OpenSpectrogramWindow() = window;
  window->show();
  window->raise();
  window->activateWindow();
  return [onClosed] {
    if (QWidget* open = OpenSpectrogramWindow()) open->close();
    if (onClosed) onClosed(SpectrogramUISettings{});
  };
}

void SpectrogramViewTools::setParentWindow(QWidget* parent) { SpectrogramParentWindow() = parent; }

QWidget* SpectrogramViewTools::openWindow() { return OpenSpectrogramWindow(); }

void SpectrogramViewTools::takeSnapshot() {
  QWidget* window = OpenSpectrogramWindow();
  if (window == nullptr) {
    ShowExportError(SpectrogramParentWindow(), "There is no spectrogram window to export.");
    return;
  }
  const QImage picture = window->grab().toImage();
  if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0) {
    ShowExportError(window, "The picture of the spectrogram window could not be taken.");
    return;
  }
  auto* dialog = new QFileDialog(window, "Exporting spectrogram");
  dialog->setObjectName("spectrogramExportDialog");
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setLabelText(QFileDialog::Accept, "Export");
  dialog->setNameFilters({"PNG image (*.png)", "JPEG image (*.jpg *.jpeg)"});
  dialog->setDefaultSuffix("png");
  ZQLUserFolders::startIn(*dialog, ZQLUserFolders::pictures());
  dialog->selectFile("spectrogram");
  dialog->setWindowModality(Qt::WindowModal);
  const QPointer<QWidget> shown(window);
  QObject::connect(dialog, &QFileDialog::fileSelected, [picture, shown](const QString& file) {
    const std::string failure = WritePicture(picture, file.toStdString());
    QWidget* parent = shown ? shown.data() : SpectrogramParentWindow().data();
    if (!failure.empty()) {
      ShowExportError(parent, QString::fromStdString(failure));
    } else {
      ZQLShowExportDone(parent, QObject::tr("The spectrogram was exported to %1").arg(file));
    }
  });
  dialog->open();
}

std::string SpectrogramViewTools::exportPicture(const std::string& path) {
  QWidget* window = OpenSpectrogramWindow();
  if (window == nullptr) {
    return "There is no spectrogram window to export.";
  }
  const QImage picture = window->grab().toImage();
  if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0) {
    return "The picture of the spectrogram window could not be taken.";
  }
  return WritePicture(picture, path);
}
