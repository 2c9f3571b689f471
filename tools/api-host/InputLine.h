#pragma once

#include <functional>
#include <thread>

// Waits on a thread of its own for a line on standard input and then calls `arrived` once, on
// that thread; the end of the input calls nothing. Tests hold a step of the host back with it
// until they are ready for it. Destruction stops the wait and joins the thread.
class InputLine {
 public:
  explicit InputLine(std::function<void()> arrived);
  ~InputLine();
  InputLine(const InputLine&) = delete;
  InputLine& operator=(const InputLine&) = delete;

 private:
  void Wait();

  std::function<void()> mArrived;
  // Written by the destructor: the wait ends.
  int mStop[2] = {-1, -1};
  std::thread mThread;
};
