#pragma once

#include <zqf/math/linear/ZqMatrix.h>

#include <atomic>
#include <complex>
#include <optional>
#include <span>

// The correlation matrix A A^H of the steering vectors of elements at (x, y) over a grid of
// directions: A[j, t * P + p] = exp(i * scales[t] * (x[j] cos phi_p + y[j] sin phi_p)) with P the
// number of azimuths, each phasor as SteeringPhasors evaluates it. Built blockwise (a few polar
// angles at a time) with the Hermitian rank update of the platform BLAS, so the whole steering
// matrix is never held; both triangles of the result are filled. Returns nullopt when stop (if
// given) turns true between blocks.
std::optional<ZqMatrix<std::complex<float>>> SteeringCorrelation(std::span<const float> x, std::span<const float> y,
                                                                 std::span<const float> scales,
                                                                 std::span<const float> cosPhi,
                                                                 std::span<const float> sinPhi,
                                                                 const std::atomic<bool>* stop = nullptr);
