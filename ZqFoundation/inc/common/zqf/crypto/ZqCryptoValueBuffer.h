#pragma once

#include <zqf/crypto/ZqCryptoValue.h>

#include <array>
#include <cstddef>
#include <cstdint>

// A crypto value of N bytes held inline, zero at construction (digests: 16 MD5, 20 SHA-1,
// 32 SHA-256).
template <size_t N>
class ZqCryptoValueBuffer : public ZqCryptoValue {
 public:
  ZqCryptoValueBuffer() = default;

  uint8_t* Value() override { return mBytes.data(); }
  const uint8_t* Value() const override { return mBytes.data(); }
  uint64_t Size() const override { return N; }

 private:
  std::array<uint8_t, N> mBytes{};
};

extern template class ZqCryptoValueBuffer<16>;
extern template class ZqCryptoValueBuffer<20>;
extern template class ZqCryptoValueBuffer<32>;
