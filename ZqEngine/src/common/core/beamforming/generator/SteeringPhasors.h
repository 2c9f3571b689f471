#pragma once

#include <complex>
#include <cstddef>

// Unit phasors of the steering matrix: out[p] = (cos a, sin a) for a = scale * u[p], the product
// rounded to float. Arguments with 0 < |a| < 2^20 are reduced by pi/2 and evaluated in double
// precision (error below 1e-15), then each part is rounded to the nearest float: the result is the
// correctly rounded one but for arguments within 1e-15 of a rounding boundary, and so within one
// unit in the last place of the C library's sincosf (equal to it but for about two arguments in a
// thousand). Other arguments (zeros, large, infinite, NaN) take the C library's sincosf. Every
// kernel gives the same bits for the same input. No allocation; out must hold count values.
namespace SteeringPhasors {

using Kernel = void (*)(float scale, const float* u, size_t count, std::complex<float>* out);

// One argument at a time, with the fused multiply-adds of the vector kernel done by std::fma.
void Portable(float scale, const float* u, size_t count, std::complex<float>* out);

// Four arguments at a time. Only where the processor has AVX2 and FMA3.
void Avx2AndFma3(float scale, const float* u, size_t count, std::complex<float>* out);

// Eight arguments at a time. Only where the processor has AVX-512F, AVX2 and FMA3.
void Avx512(float scale, const float* u, size_t count, std::complex<float>* out);

// The fastest kernel the processor runs (see GetCpuFeatures).
Kernel Select();

// What every kernel evaluates, in this order, so that they agree bit for bit.
namespace Evaluation {

// Arguments below this magnitude are reduced here; the quotient by pi/2 stays far within int32.
constexpr double kLimit = 1048576.0;
constexpr double kTwoOverPi = 0.63661977236758134308;
// pi/2 as the sum of two doubles.
constexpr double kHalfPiHigh = 1.5707963267948966192;
constexpr double kHalfPiLow = 6.123233995736766036e-17;

constexpr double Factorial(int n) { return n <= 1 ? 1.0 : n * Factorial(n - 1); }

// Taylor coefficients of sin(r) / r and of cos(r) in r^2, highest first: on |r| <= pi/4 the
// first left-out terms are below 5e-17.
constexpr double kSine[] = {-1.0 / Factorial(15), 1.0 / Factorial(13), -1.0 / Factorial(11), 1.0 / Factorial(9),
                            -1.0 / Factorial(7),  1.0 / Factorial(5),  -1.0 / Factorial(3)};
constexpr double kCosine[] = {1.0 / Factorial(16), -1.0 / Factorial(14), 1.0 / Factorial(12), -1.0 / Factorial(10),
                              1.0 / Factorial(8),  -1.0 / Factorial(6),  1.0 / Factorial(4),  -1.0 / Factorial(2)};

}  // namespace Evaluation

}  // namespace SteeringPhasors
