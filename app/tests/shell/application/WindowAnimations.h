#pragma once

// Qt's animation timers of the main thread outlive the application: an animation still running
// when its window is deleted leaves them stuck, and the animations of the next application in the
// test program then stand still (a disclosure panel never ends its fold). The window's end stops
// them first and delivers the queued calls that finish the stop while the application exists.
#include <core/ui/ApplicationUiModule.h>
#include <zqf/signal/ZqScopedConnection.h>

#include <QAbstractAnimation>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QList>
#include <QPointer>
#include <QWidget>

namespace window_animations {

// Stops every running animation of the top-level windows and of the application object, then
// delivers the calls queued on the main thread, among them those that finish the stops. Main
// thread, with the application still existing.
inline void StopAll() {
  QList<QPointer<QAbstractAnimation>> running;
  const auto collect = [&running](const QObject& owner) {
    for (QAbstractAnimation* animation : owner.findChildren<QAbstractAnimation*>()) {
      if (animation->state() != QAbstractAnimation::Stopped) running.push_back(animation);
    }
  };
  if (QCoreApplication* application = QCoreApplication::instance()) collect(*application);
  for (QWidget* window : QApplication::topLevelWidgets()) collect(*window);
  for (const QPointer<QAbstractAnimation>& animation : running) {
    if (animation) animation->stop();
  }
  // A pass delivers the calls queued before it: the thread's animation timer stops on one, which
  // queues the stop of the timer that drives it.
  for (int pass = 0; pass < 2; ++pass) QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

// Stops them when the application of the user interface module ends, before its window is
// deleted; the connection lasts as long as the returned object.
inline ZqScopedConnection StopAllWhenTheApplicationEnds(ApplicationUiModule& ui) {
  return ZqScopedConnection::Create(ui.GetApplicationEndedSignal().connect([] { StopAll(); }));
}

}  // namespace window_animations
