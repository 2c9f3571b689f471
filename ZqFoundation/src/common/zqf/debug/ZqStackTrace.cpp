#include <zqf/debug/ZqStackTrace.h>

#include <zqf/log/ZqLog.h>
#include <zqf/thread/ZqThisThread.h>

#include <cxxabi.h>
#include <execinfo.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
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

}  // namespace

// The return addresses of a capture, and the frame lines made from them once they are read.
struct ZqStackTrace::Frames {
  std::vector<void*> addresses;
  std::once_flag made;
  std::vector<std::string> lines;
};

namespace {

// Kept out of line so that the first two return addresses are always this function and the
// constructor. Only the addresses are taken here: looking up their symbols walks every exported
// symbol of the program, which would cost each exception far more than its throw.
__attribute__((noinline)) std::vector<void*> CaptureAddresses() {
  void* addresses[kMaxAddresses];
  const int count = backtrace(addresses, kMaxAddresses);
  if (count <= 0) {
    return {};
  }
  return std::vector<void*>(addresses, addresses + count);
}

std::vector<std::string> ResolveFrames(const std::vector<void*>& addresses) {
  if (addresses.empty()) {
    return {ZqStackTrace::kEmptyStackStr};
  }
  const int count = static_cast<int>(addresses.size());
  std::unique_ptr<char*, void (*)(void*)> symbols(backtrace_symbols(addresses.data(), count), std::free);
  if (!symbols) {
    return {ZqStackTrace::kEmptyStackStr};
  }
  std::vector<std::string> lines(symbols.get(), symbols.get() + count);
  // Tools that wrap backtrace (the address and thread sanitizers) add frames of their own
  // before the capture: drop them so that the constructor stays the second line.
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
ZqStackTrace::ZqStackTrace() : threadName_(CurrentThreadName()), frames_(std::make_shared<Frames>()) {
  frames_->addresses = CaptureAddresses();
}

ZqStackTrace::ZqStackTrace(std::string threadName, std::vector<std::string> frames)
    : threadName_(std::move(threadName)), frames_(std::make_shared<Frames>()) {
  std::call_once(frames_->made, [&] { frames_->lines = std::move(frames); });
}

const std::vector<std::string>& ZqStackTrace::GetFrames() const {
  static const std::vector<std::string> kNoFrames;
  if (!frames_) {
    return kNoFrames;
  }
  std::call_once(frames_->made, [this] { frames_->lines = ResolveFrames(frames_->addresses); });
  return frames_->lines;
}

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
  const std::vector<std::string>& frames = GetFrames();
  std::string text = "Thread '" + threadName_ + "'\n Backtrace\n";
  for (size_t i = 0; i < frames.size(); ++i) {
    text += (i + 1 < frames.size() ? "    |-" : "    `-") + frames[i] + "\n";
  }
  return text;
}

void ZqStackTrace::Print() const { ZqPrintMessage("%s", AsString().c_str()); }
