#pragma once

#include <shell/timeline/ZQLSelectionRangeEditController.h>

#include <QDialog>

#include <zqf/time/ZqTimestamp.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QPushButton;

// The panel of a time-range export: the range editor, the switch between local time and UTC,
// and a text: over the open recording one that warns when an encrypted recording will be
// written unencrypted, over a server's recordings one that follows the edited range. Accepted
// by "Export", rejected by "Cancel". Main thread.
class ZQLTimeRangeExportPanel : public QDialog, private ZQLSelectionRangeEditDelegate {
  Q_OBJECT

 public:
  // The text for an edited range; none leaves the text as it is.
  using RangeText = std::function<std::optional<std::string>(ZqTimestamp start, ZqTimestamp end)>;

  explicit ZQLTimeRangeExportPanel(QWidget* parent = nullptr);
  ~ZQLTimeRangeExportPanel() override;

  // The open recording's ranges.
  void setRanges(ZqTimestamp totalStart, ZqTimestamp totalEnd, ZqTimestamp activeStart, ZqTimestamp activeEnd,
                 bool encrypted);
  // A server's recordings between the total range's ends, the active range the one they all
  // cover; the text is the range text's of the active range, and follows each edit.
  void setServerRanges(ZqTimestamp totalStart, ZqTimestamp totalEnd, ZqTimestamp activeStart, ZqTimestamp activeEnd,
                       RangeText text);
  ZqTimestamp activeRangeStart() const;
  ZqTimestamp activeRangeEnd() const;
  ZQLSelectionRangeEditController& editController() const { return *mEditor; }
  QPushButton* timezoneButton() const { return mUtc; }
  QLabel* textArea() const { return mText; }
  QPushButton* exportButton() const { return mExport; }

 private:
  void selectionRangeChangedWithStart(const ZQLStreamTimestamp& start, const ZQLStreamTimestamp& end) override;
  void ShowRangeText(ZqTimestamp start, ZqTimestamp end);

  std::unique_ptr<ZQLSelectionRangeEditController> mEditor;
  RangeText mRangeText;
  QPushButton* mUtc;
  QLabel* mText;
  QPushButton* mCancel;
  QPushButton* mExport;
};
