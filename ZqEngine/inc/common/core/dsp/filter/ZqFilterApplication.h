#pragma once

// FIR and IIR filtering of one block at a time with the state carried in caller-owned buffers,
// one-shot IIR filtering of a whole sequence, and the magnitude responses of coefficient sets.
// None of these functions keeps state; calls on different buffers may run on any threads.
//
// Coefficients: b is the feedforward set, a the feedback set, p + 1 values each for a filter of
// order p, coefficient k weighing the sample k steps back. The difference equation (direct
// form I) is
//   a[0] y[k] = b[0] x[k] + sum over j = 1 ... p of (b[j] x[k - j] - a[j] y[k - j]),
// so a set with a[0] != 1 filters exactly as the set divided by a[0], which is also what the
// IIR spectrum describes; a[0] == 0 is refused with std::invalid_argument.
//
// Buffer with history: p + n floats; indices 0 ... p - 1 hold the last p values before the
// block (oldest first), indices p ... p + n - 1 the block. The processing buffer holds input
// samples in this layout, the feedback buffer output samples. After a block has been filtered,
// indices n ... n + p - 1 of each buffer hold the history for the next block.
//
// Violated size conditions are refused with std::invalid_argument whose text names the
// function and the condition, before anything is written.

#include <zqf/math/linear/ZqVector.h>

#include <cstdint>
#include <vector>

namespace ZqDsp {

// Kernel choice of ApplyFIR. An explicit choice that the processor or the build cannot honour
// falls back to the portable kernel; any other value means the portable kernel.
inline constexpr int kFirKernelAutomatic = 0;
inline constexpr int kFirKernelAvx2AndFma3 = 1;
inline constexpr int kFirKernelAvx = 2;
inline constexpr int kFirKernelSse = 3;
inline constexpr int kFirKernelPortable = 4;

// Writes the n FIR outputs of the block whose p + n samples with history start at input.
// Automatic choice: the first usable of AVX2 with FMA3, AVX, SSE4.2, else the portable kernel.
void ApplyFIR(int n, int p, const float* input, float* output, const float* b, int kernelChoice);

// Filters data in place with b (p = b.Size() - 1); processing must hold data.Size() + p values
// with the history in front. Afterwards processing holds history and block.
void ApplyFirInplace(ZqVector<float>& data, const ZqVector<float>& b, ZqVector<float>& processing);

// Writes the n IIR outputs into output and into feedback indices p ... p + n - 1; input and
// feedback are buffers with history. Each output joins the feedback before the next is formed.
void ApplyIIR(int n, int p, const float* input, float* feedback, float* output, const float* a, const float* b);

// Filters data in place; processing and feedback each hold data.Size() + p values with the input
// and output histories in front. Afterwards both hold history and block.
void ApplyIirInplace(ZqVector<float>& data, const ZqVector<float>& a, const ZqVector<float>& b,
                     ZqVector<float>& processing, ZqVector<float>& feedback);

// The difference equation over x (zero input and output history): a new array of x's length.
// Sets of unequal length are refused with std::runtime_error; two empty sets return x.
std::vector<float> FilterIIR(std::vector<float> x, std::vector<float> a, std::vector<float> b);

// FilterIIR applied count times in series (count >= 1), each pass from zero history.
std::vector<float> FilterIIRCascade(std::vector<float> x, std::vector<float> a, std::vector<float> b, uint32_t count);

// Multiplies spectrum[i] by |H|^cascadingFactor of b at frequencies[i], given as fractions of
// the Nyquist frequency (1.0 = half the sample rate).
void CalculateFirSpectrum(ZqVector<float>& spectrum, const ZqVector<float>& frequencies, const ZqVector<float>& b,
                          const int cascadingFactor);

// Multiplies spectrum[i] by (|B| / |A|)^cascadingFactor at frequencies[i], given as fractions
// of the sample rate (0.5 = Nyquist). Note the order: b before a.
void CalculateIirSpectrum(ZqVector<float>& spectrum, const ZqVector<float>& frequencies, const ZqVector<float>& b,
                          const ZqVector<float>& a, const int cascadingFactor);

// (2^(1/m) - 1)^(1/(2p)): the factor by which the -3 dB cutoff of a Butterworth filter of order
// p moves when it is applied m times in series. p and m must be at least 1.
double GetCascadeCutoffShiftFactorEstimate(int p, int cascadingFactor);

}  // namespace ZqDsp

// The difference equation at position index of x (input) and y (output), both with at least
// p values before index: (b[0] x[index] + sum over j = 1 ... p of (b[j] x[index - j] -
// a[j] y[index - j])) / a[0]. Reads, writes nothing.
float ConvolveIIRSample(int index, int p, const float* x, const float* y, const float* a, const float* b);
