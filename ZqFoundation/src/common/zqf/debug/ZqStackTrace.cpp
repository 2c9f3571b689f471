#include <zqf/debug/ZqStackTrace.h>

#include <zqf/log/ZqLog.h>
#include <zqf/thread/ZqThisThread.h>

#include <cxxabi.h>
#include <execinfo.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string_view>

namespace {

constexpr int kMaxAddresses = 129;
constexpr size_t kAddressColumn = 25;

// Only names of the mangled form are demangled: a plain C name such as "f" would otherwise read
// as a type.
std::string Demangle(const std::string& symbol) {
  if (!symbol.starts_with("_Z")) {
    return symbol;
  }
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status),
                                                   std::free);
  if (status == 0 && demangled) {
    return demangled.get();
  }
  return symbol;
}

struct Frame {
  std::string module;
  std::string address;
  std::string function;
  std::string offset;
};

// glibc writes "path(symbol+0xoff) [0xaddr]"; the symbol is empty for functions that are not
// exported, the offset then being relative to the module.
bool ParseSymbolLine(std::string_view line, Frame& frame) {
  const size_t open = line.rfind(" [");
  if (open == std::string_view::npos || line.back() != ']') {
    return false;
  }
  frame.address = std::string(line.substr(open + 2, line.size() - open - 3));
  const std::string_view head = line.substr(0, open);
  if (head.empty() || head.back() != ')') {
    return false;
  }
  const size_t paren = head.rfind('(');
  if (paren == std::string_view::npos) {
    return false;
  }
  const std::string_view inside = head.substr(paren + 1, head.size() - paren - 2);
  const size_t plus = inside.rfind('+');
  if (plus == std::string_view::npos || plus + 1 == inside.size() || frame.address.empty()) {
    return false;
  }
  const std::string_view path = head.substr(0, paren);
  const size_t slash = path.rfind('/');
  frame.module = std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
  const std::string symbol(inside.substr(0, plus));
  frame.function = symbol.empty() ? "??" : Demangle(symbol);
  frame.offset = std::string(inside.substr(plus + 1));
  return true;
}

// The full name the system gave the thread (the kernel keeps only 15 characters of it).
std::string CurrentThreadName() {
  std::string name = ZqThisThread::GetName();
  if (name.size() > 127) {
    name.resize(127);
  }
  return name + "[" + std::to_string(static_cast<long long>(gettid())) + "]";
}

// Kept out of line so that the first two return addresses are always this function and the
// constructor.
__attribute__((noinline)) std::vector<std::string> CaptureFrames() {
  void* addresses[kMaxAddresses];
  const int count = backtrace(addresses, kMaxAddresses);
  if (count <= 0) {
    return {ZqStackTrace::kEmptyStackStr};
  }
  std::unique_ptr<char*, void (*)(void*)> symbols(backtrace_symbols(addresses, count), std::free);
  if (!symbols) {
    return {ZqStackTrace::kEmptyStackStr};
  }
  std::vector<std::string> lines(symbols.get(), symbols.get() + count);
  // Tools that wrap backtrace (the address and thread sanitizers) add frames of their own
  // before this function: drop them so that the constructor stays the second line.
  for (size_t i = 2; i < lines.size() && i < 10; ++i) {
    if (lines[i].find("(_ZN12ZqStackTraceC") != std::string::npos) {
      lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(i - 1));
      break;
    }
  }
  return ZqStackTrace::MakeFrameLines(lines);
}

}  // namespace

// The assignment after the call keeps the capture from being a tail call, so that this
// constructor stays one of the two skipped frames.
ZqStackTrace::ZqStackTrace() : threadName_(CurrentThreadName()) { frames_ = CaptureFrames(); }

ZqStackTrace::ZqStackTrace(std::string threadName, std::vector<std::string> frames)
    : threadName_(std::move(threadName)), frames_(std::move(frames)) {}

std::vector<std::string> ZqStackTrace::MakeFrameLines(const std::vector<std::string>& symbolLines) {
  if (symbolLines.empty()) {
    return {kEmptyStackStr};
  }
  std::vector<std::string> frames;
  for (size_t i = 2; i < symbolLines.size(); ++i) {
    Frame frame;
    if (!ParseSymbolLine(symbolLines[i], frame)) {
      frames.push_back("Raw: " + symbolLines[i]);
      break;
    }
    std::string text(1, ' ');
    text += std::to_string(i);
    text += ' ';
    text += frame.module;
    text.append(text.size() < kAddressColumn ? kAddressColumn - text.size() : 1, ' ');
    text += frame.address + "   " + frame.function + " + " + frame.offset;
    frames.push_back(std::move(text));
  }
  return frames;
}

std::string ZqStackTrace::AsString() const {
  std::string text = "Thread '" + threadName_ + "'\n Backtrace\n";
  for (size_t i = 0; i < frames_.size(); ++i) {
    text += (i + 1 < frames_.size() ? "    |-" : "    `-") + frames_[i] + "\n";
  }
  return text;
}

void ZqStackTrace::Print() const { ZqPrintMessage("%s", AsString().c_str()); }
