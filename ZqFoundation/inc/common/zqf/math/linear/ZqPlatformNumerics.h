#pragma once

// The platform's numerical routines as the linear algebra sees them: BLAS and LAPACK
// (the serial build of OpenBLAS, which starts no threads of its own, used through CBLAS and
// LAPACKE inside the library only) and strided sums.

#include <mutex>

// Held around every platform BLAS and LAPACK call that may use the library's work buffers
// (level 2, level 3 and LAPACK): the serial OpenBLAS takes those buffers from one table without
// a lock, so two such calls on different threads can share a buffer and corrupt each other's
// results. Level-1 calls need no lock. Not recursive: never call into the linear algebra while
// holding it.
std::mutex& PlatformNumericsMutex();

// Sets the platform BLAS to run on the calling thread only; the engine parallelises on its
// own pools. Done once when the library is loaded; calling it again does nothing.
void ConfigurePlatformNumerics();

// The number of threads the platform BLAS uses (1 once configured).
int GetPlatformNumericsThreadCount();

// Writes to *result the sum of count elements of source taken every stride elements
// (0 when count is 0). The additions may be grouped in partial sums, so the last bits can
// differ from a strict left-to-right sum.
void StridedSum(const float* source, long stride, float* result, unsigned long count);
void StridedSum(const double* source, long stride, double* result, unsigned long count);
