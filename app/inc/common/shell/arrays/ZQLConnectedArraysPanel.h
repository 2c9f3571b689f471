#pragma once

#include <memory>

class QWidget;
class Session;
class ZQLPlaceholderView;
class ZqEngine;

// The opener of the connected arrays' panel, which lives in the web view library: loads the
// library on first use and puts a new panel, given the session and the engine (not owned), into
// the container, which owns it. Main thread.
class ZQLConnectedArraysPanel {
 public:
  // The panel, or none (logged) without the web components folder or the library.
  static QWidget* show(ZQLPlaceholderView* container, std::shared_ptr<Session> session, ZqEngine* engine, bool relayed);

  // The entry point the library exports under kShowSymbol.
  using ShowFunction = QWidget* (*)(ZQLPlaceholderView* container, const std::shared_ptr<Session>* session,
                                    ZqEngine* engine, const char* webComponentsFolder, bool relayed);
  static constexpr const char* kShowSymbol = "zql_show_connected_arrays_view";
};
