/*
 * Builds the phase factors that describe how a wave of one frequency from each point arrives at
 * each microphone. Rows follow the points; columns run through the arrays in group order and
 * through the microphones within each array.
 */
#include <core/dsp/array/ZqSteeringMatrix.h>

#include <core/array/ArrayGroup.h>
#include <core/dsp/kernels/ZqDsp.h>
#include <zqf/geometry/ZqAngle.h>

#include <stdexcept>

template <typename T>
ZqMatrix<std::complex<T>> ZqDsp::CalculateSteeringMatrix(
    const ZqVector<ZqPoint3<float>>& points, const std::vector<ArrayDescription::MicrophoneElementVector>& vectors,
    std::shared_ptr<const ArrayGroup> group, float frequencyHz, float soundSpeedMps, float arraySampleRateHz) {
  if (!group) {
    throw std::invalid_argument("ZqDsp::CalculateSteeringMatrix: no array group");
  }
  // Both size checks come before the allocation, so that a mismatch fails even when there are no
  // points.
  if (vectors.size() < group->GetNumberOfArrayGroupElements()) {
    throw std::out_of_range("vector");
  }
  // The microphones of vectors without a group element would keep zero columns.
  if (vectors.size() > group->GetNumberOfArrayGroupElements()) {
    throw std::invalid_argument("Element vectors does not match group size");
  }
  int columns = 0;
  for (const auto& elements : vectors) {
    columns += static_cast<int>(elements.size());
  }
  const int rows = points.Size();
  ZqMatrix<std::complex<T>> steering(rows, columns, -1);
  const ZqAngle<T> omega = static_cast<T>(frequencyHz) * (ZqAngle<T>::Pi() * T(2));
  for (int r = 0; r < rows; ++r) {
    const ZqPoint3<float> point = points.At(r);
    int column = 0;
    for (size_t a = 0; a < group->GetNumberOfArrayGroupElements(); ++a) {
      const auto& elements = vectors.at(a);
      const auto& transform = group->GetArrayGroupElementWithIndex(a).GetTransform();
      // The delays come back in element order, so counting them up yields the column. The count
      // runs on across arrays and restarts with each point.
      for (float delaySeconds : CalculateTimeDelays(elements, point, transform, soundSpeedMps, arraySampleRateHz)) {
        const ZqAngle<T> phase = omega * static_cast<T>(delaySeconds);
        // Each entry is e^(-i phase) with magnitude 1: 1000 Hz and a delay of 0.00025 s give a
        // phase of pi/2 and the entry -i.
        steering.At(r, column) = std::complex<T>(ZqAngle<T>::cos(phase), -ZqAngle<T>::sin(phase));
        ++column;
      }
    }
  }
  return steering;
}

// The template's body is in this source file, so other files can link only against the types
// instantiated here.
template ZqMatrix<std::complex<float>> ZqDsp::CalculateSteeringMatrix<float>(
    const ZqVector<ZqPoint3<float>>&, const std::vector<ArrayDescription::MicrophoneElementVector>&,
    std::shared_ptr<const ArrayGroup>, float, float, float);
template ZqMatrix<std::complex<double>> ZqDsp::CalculateSteeringMatrix<double>(
    const ZqVector<ZqPoint3<float>>&, const std::vector<ArrayDescription::MicrophoneElementVector>&,
    std::shared_ptr<const ArrayGroup>, float, float, float);
