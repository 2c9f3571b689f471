#pragma once

// out = a x b for row-major N x N matrices; out must not be a or b.
template <int N, typename T>
void ZqRowMajorProduct(const T* a, const T* b, T* out) {
  for (int r = 0; r < N; ++r) {
    for (int c = 0; c < N; ++c) {
      T sum = 0;
      for (int k = 0; k < N; ++k) sum += a[N * r + k] * b[N * k + c];
      out[N * r + c] = sum;
    }
  }
}
