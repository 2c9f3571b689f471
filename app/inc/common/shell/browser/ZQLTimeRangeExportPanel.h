#pragma once

#include <QDialog>

#include <zqf/time/ZqTimestamp.h>

#include <memory>

class QLabel;
class QPushButton;
class ZQLSelectionRangeEditController;

// The panel of a time-range export: the range editor over the open recording, the switch
// between local time and UTC, and a text that warns when an encrypted recording will be
// written unencrypted. Accepted by "Export", rejected by "Cancel". Main thread.
class ZQLTimeRangeExportPanel : public QDialog {
  Q_OBJECT

 public:
  explicit ZQLTimeRangeExportPanel(QWidget* parent = nullptr);
  ~ZQLTimeRangeExportPanel() override;

  void setRanges(ZqTimestamp totalStart, ZqTimestamp totalEnd, ZqTimestamp activeStart, ZqTimestamp activeEnd,
                 bool encrypted);
  ZqTimestamp activeRangeStart() const;
  ZqTimestamp activeRangeEnd() const;
  ZQLSelectionRangeEditController& editController() const { return *mEditor; }
  QPushButton* timezoneButton() const { return mUtc; }
  QLabel* textArea() const { return mText; }
  QPushButton* exportButton() const { return mExport; }

 private:
  std::unique_ptr<ZQLSelectionRangeEditController> mEditor;
  QPushButton* mUtc;
  QLabel* mText;
  QPushButton* mCancel;
  QPushButton* mExport;
};
