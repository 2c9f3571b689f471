// Linked into every test program of the window: Qt's messages about an OpenGL context used where
// it is not current, or on a thread it does not belong to, fail the running test with the stack
// of the thread that caused them. Qt prints the warnings and goes on drawing into nothing; the
// wrong thread is fatal, and the program ends right after the failure and its stack.
#include <QString>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr const char* kContextWarnings[] = {
    "Cannot make QOpenGLContext current in a different thread",
    "QOpenGLContext::",
    "QOpenGLFunctions created with non-current context",
    "QOpenGLWidget: Failed to make context current",
    "QOpenGLWidget: No current context",
    "QOpenGLFramebufferObject::toImage() called without a current context",
};

QtMessageHandler previousHandler = nullptr;

std::string CurrentStack() {
  void* frames[64];
  const int count = ::backtrace(frames, 64);
  std::string text;
  char** symbols = ::backtrace_symbols(frames, count);
  for (int i = 0; symbols != nullptr && i < count; ++i) {
    text += "  ";
    text += symbols[i];
    text += '\n';
  }
  std::free(symbols);
  return text;
}

void FailOnContextWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) {
    for (const char* warning : kContextWarnings) {
      if (message.startsWith(QLatin1String(warning))) {
        const std::string stack = CurrentStack();
        ADD_FAILURE() << "Qt: " << message.toStdString() << "\nraised on this stack:\n" << stack;
        // The test's output goes to standard output; a fatal message ends the program before a
        // reader of standard error saw why.
        std::fprintf(stderr, "Qt: %s\nraised on this stack:\n%s", message.toLocal8Bit().constData(), stack.c_str());
        break;
      }
    }
  }
  if (previousHandler != nullptr) {
    previousHandler(type, context, message);
  } else {
    std::fprintf(stderr, "%s\n", qFormatLogMessage(type, context, message).toLocal8Bit().constData());
  }
}

[[maybe_unused]] const bool kInstalled = [] {
  previousHandler = qInstallMessageHandler(FailOnContextWarnings);
  return true;
}();

}  // namespace
