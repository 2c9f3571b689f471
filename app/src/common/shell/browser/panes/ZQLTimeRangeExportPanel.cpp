/*
 * Runs a window-modal dialog in which the user picks the part of a time range to export. The
 * caller first fills it with setRanges, for an opened file, or setServerRanges, for text computed
 * from the selection, and after acceptance reads the result through activeRangeStart and
 * activeRangeEnd. The range editor holds the selection, and its delegate link back to this panel
 * exists only in the server mode.
 */
#include <shell/browser/panes/ZQLTimeRangeExportPanel.h>

#include <shell/theme/ZQLAppTheme.h>
#include <shell/theme/ZQLThemeManager.h>

#include <QColor>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

ZQLTimeRangeExportPanel::ZQLTimeRangeExportPanel(QWidget* parent)
    : QDialog(parent),
      mEditor(std::make_unique<ZQLSelectionRangeEditController>()),
      mUtc(new QPushButton(tr("UTC"), this)),
      mText(new QLabel(this)),
      mCancel(new QPushButton(tr("Cancel"), this)),
      mExport(new QPushButton(tr("Export"), this)) {
  setObjectName("timeRangeExportPanel");
  setWindowModality(Qt::WindowModal);
  setWindowTitle(tr("Export time range"));
  mUtc->setObjectName("timeRangeExportTimezoneButton");
  mUtc->setCheckable(true);
  mText->setObjectName("timeRangeExportTextArea");
  mText->setWordWrap(true);
  mText->setTextFormat(Qt::RichText);
  mExport->setObjectName("timeRangeExportButton");
  mExport->setDefault(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(mText);
  layout->addWidget(mEditor->view());
  auto* buttons = new QHBoxLayout();
  buttons->addWidget(mUtc);
  buttons->addStretch(1);
  buttons->addWidget(mCancel);
  buttons->addWidget(mExport);
  layout->addLayout(buttons);
  connect(mUtc, &QPushButton::toggled, this, [this](bool utc) { mEditor->setShowTimeInUTC(utc); });
  connect(mCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(mExport, &QPushButton::clicked, this, &QDialog::accept);
}

// The editor is a member and outlives this body, so the link is cut first and it cannot call back
// into a panel that is being destroyed.
ZQLTimeRangeExportPanel::~ZQLTimeRangeExportPanel() { mEditor->setDelegate(nullptr); }

void ZQLTimeRangeExportPanel::setRanges(ZqTimestamp totalStart, ZqTimestamp totalEnd, ZqTimestamp activeStart,
                                        ZqTimestamp activeEnd, bool encrypted) {
  // The panel may have been in server mode before. Dropping the callback and the delegate first
  // keeps range changes from replacing the fixed text set below.
  mRangeText = nullptr;
  mEditor->setDelegate(nullptr);
  mEditor->setTotalRangeFrom(totalStart, totalEnd);
  mEditor->setActiveRangeFrom(activeStart, activeEnd);
  mUtc->setChecked(mEditor->showTimeInUTC());
  mText->setTextFormat(Qt::RichText);
  // The label renders rich text, so translated strings are escaped and only the markup added here
  // takes effect.
  QString text = tr("Export a time range from the currently opened file.").toHtmlEscaped() + "<br>";
  if (encrypted) {
    const ZQLColor warning = ZQLThemeManager::currentTheme().warningTextColor();
    const QColor colour = QColor::fromRgbF(warning.red, warning.green, warning.blue, 1.0);
    // name() gives the "#rrggbb" form, so red 1.0, green 0.5 and blue 0 become "#ff8000".
    text += QString("<span style=\"color:%1\">%2</span>")
                .arg(colour.name(), tr("Warning: The exported file will NOT be encrypted.").toHtmlEscaped());
  }
  mText->setText(text);
}

void ZQLTimeRangeExportPanel::setServerRanges(ZqTimestamp totalStart, ZqTimestamp totalEnd, ZqTimestamp activeStart,
                                              ZqTimestamp activeEnd, RangeText text) {
  mRangeText = std::move(text);
  mEditor->setTotalRangeFrom(totalStart, totalEnd);
  mEditor->setActiveRangeFrom(activeStart, activeEnd);
  mUtc->setChecked(mEditor->showTimeInUTC());
  // Attached after the ranges are set, so the first text comes from the direct call below and
  // later ones from selectionRangeChangedWithStart.
  mEditor->setDelegate(this);
  // The callback's text is not escaped, so it has to be shown literally instead of being read as
  // markup.
  mText->setTextFormat(Qt::PlainText);
  ShowRangeText(activeStart, activeEnd);
}

void ZQLTimeRangeExportPanel::selectionRangeChangedWithStart(const ZQLStreamTimestamp& start,
                                                             const ZQLStreamTimestamp& end) {
  ShowRangeText(start.streamTimestamp(), end.streamTimestamp());
}

void ZQLTimeRangeExportPanel::ShowRangeText(ZqTimestamp start, ZqTimestamp end) {
  if (!mRangeText) return;
  // When the callback returns no text, the label keeps what it last showed.
  if (const std::optional<std::string> text = mRangeText(start, end)) mText->setText(QString::fromStdString(*text));
}

ZqTimestamp ZQLTimeRangeExportPanel::activeRangeStart() const { return mEditor->activeRangeStart().streamTimestamp(); }

ZqTimestamp ZQLTimeRangeExportPanel::activeRangeEnd() const { return mEditor->activeRangeEnd().streamTimestamp(); }
