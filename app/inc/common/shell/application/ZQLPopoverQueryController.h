#pragma once

#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>

namespace Ui {
class ZQLPopoverQuery;
}

// A small popup, from its form "ZQLPopoverQuery.ui", that asks the user to confirm one action: a
// description and one button named after the action; the button closes the popup and runs the
// action. It closes by itself when the user clicks elsewhere. Main thread.
class ZQLPopoverQueryController : public QWidget {
  Q_OBJECT

 public:
  ZQLPopoverQueryController(const QString& actionName, const QString& description, QWidget* parent = nullptr);
  ~ZQLPopoverQueryController() override;

  // Set before the popup is shown.
  void setActionCallback(std::function<void()> callback) { mActionCallback = std::move(callback); }
  // At the edge of the rectangle of the view (Qt::BottomEdge below it, Qt::TopEdge above, ...).
  void showRelativeToRect(const QRect& rect, QWidget& view, Qt::Edge preferredEdge);
  void actionButtonClicked();

  QString actionName() const;
  QString description() const;

 private:
  std::unique_ptr<Ui::ZQLPopoverQuery> mUi;
  std::function<void()> mActionCallback;
};
