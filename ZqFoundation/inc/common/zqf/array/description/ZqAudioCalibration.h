#pragma once

#include <string>
#include <vector>

class ZqKeyValueList;

// The audio calibration of one physical array: the names of its microphone elements that are to
// be treated as disabled, in the order given (names are not checked against any description;
// repeats are kept). Immutable once built; shared as std::shared_ptr<const ZqAudioCalibration>.
//
// Key-value form: {"disabled-elements": [name, ...]}.
class ZqAudioCalibration {
 public:
  // Reads the key-value form. An empty list, a missing key, or a value under the key that is not
  // a value list give an empty calibration without an error. An item that is not a text throws
  // the value's std::runtime_error and nothing is built.
  explicit ZqAudioCalibration(const ZqKeyValueList& list);
  explicit ZqAudioCalibration(std::vector<std::string> disabledElements);

  std::vector<std::string> GetDisabledElements() const { return mDisabledElements; }

  // The key-value form; the key is always written, with an empty value list when no element is
  // disabled.
  ZqKeyValueList Serialize() const;

 private:
  std::vector<std::string> mDisabledElements;
};
