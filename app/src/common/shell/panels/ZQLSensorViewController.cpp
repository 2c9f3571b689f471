#include <shell/panels/ZQLSensorViewController.h>

#include <cstdio>

void ZQLSensorViewController::setSensorInProcessingState(int input) {
  if (input != 1 && input != 2) return;
  std::lock_guard<std::mutex> lock(mMutex);
  mTexts[input - 1] = "Input " + std::to_string(input) + ": ----";
}

void ZQLSensorViewController::setSensorValue(double value, int input) {
  if (input != 1 && input != 2) return;
  char text[64];
  std::snprintf(text, sizeof text, "Input %d: %.0f", input, value);
  std::lock_guard<std::mutex> lock(mMutex);
  mTexts[input - 1] = text;
  mValues[input - 1] = value;
}

std::string ZQLSensorViewController::inputText(int input) const {
  if (input != 1 && input != 2) return {};
  std::lock_guard<std::mutex> lock(mMutex);
  return mTexts[input - 1];
}

double ZQLSensorViewController::inputValue(int input) const {
  if (input != 1 && input != 2) return 0.0;
  std::lock_guard<std::mutex> lock(mMutex);
  return mValues[input - 1];
}
