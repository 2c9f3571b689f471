// The SHA-256 and AES-128-CBC kernels. Everything below the target pragma may use the SHA, AES,
// SSSE3 and SSE4.1 instructions.
#include "ZqSha256Aes128CbcKernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("sha,aes,ssse3,sse4.1"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("sha,aes,ssse3,sse4.1")
#endif

namespace ZqSha256Aes128Cbc {

namespace {

// Aligned to 16 bytes because Rounds reads four constants at a time with _mm_load_si128, which
// faults on an unaligned address.
alignas(16) constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// The hash words as the SHA instructions hold them: (a, b, e, f) and (c, d, g, h).
struct HashRegisters {
  __m128i abef;
  __m128i cdgh;
};

// In memory the words run a to h, but the SHA instructions want them split as (a, b, e, f) and (c,
// d, g, h), with the first named in the highest lane. The two shuffles reorder each half, then
// alignr joins the a, b and e, f pairs and the blend joins c, d with g, h. StoreHash undoes
// exactly this, so the two must change together.
inline HashRegisters LoadHash(const uint32_t* hash) {
  const __m128i badc = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hash)), 0xB1);
  const __m128i hgfe = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hash + 4)), 0x1B);
  return {_mm_alignr_epi8(badc, hgfe, 8), _mm_blend_epi16(hgfe, badc, 0xF0)};
}

inline void StoreHash(const HashRegisters& r, uint32_t* hash) {
  const __m128i feba = _mm_shuffle_epi32(r.abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(r.cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(hash), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(hash + 4), _mm_alignr_epi8(dchg, feba, 8));
}

// One 64-byte block of the hash, its message words already loaded.
struct HashBlock {
  // A reference to the caller's registers: Rounds changes them in place, so the caller has to copy
  // the starting values before the first call.
  HashRegisters& r;
  __m128i w[16];

  HashBlock(HashRegisters& registers, const __m128i* plain) : r(registers) {
    // Reverses the bytes within each 32-bit word, since SHA-256 reads its message big-endian:
    // bytes 00 01 02 03 become the word 0x00010203.
    const __m128i order = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    for (int i = 0; i < 4; ++i) w[i] = _mm_shuffle_epi8(plain[i], order);
  }
  // Rounds 4i to 4i + 3.
  inline void Rounds(int i) {
    if (i >= 4) {
      const __m128i partial =
          _mm_add_epi32(_mm_sha256msg1_epu32(w[i - 4], w[i - 3]), _mm_alignr_epi8(w[i - 1], w[i - 2], 4));
      w[i] = _mm_sha256msg2_epu32(partial, w[i - 1]);
    }
    __m128i k = _mm_add_epi32(w[i], _mm_load_si128(reinterpret_cast<const __m128i*>(kRound + 4 * i)));
    // Each sha256rnds2 does two rounds and consumes the two low words of k. The old abef is the
    // new cdgh after two rounds, so the registers swap roles instead of being moved; the shuffle
    // then brings the upper two words down for the second pair.
    r.cdgh = _mm_sha256rnds2_epu32(r.cdgh, r.abef, k);
    k = _mm_shuffle_epi32(k, 0x0E);
    r.abef = _mm_sha256rnds2_epu32(r.abef, r.cdgh, k);
  }
};

// The three shift-and-xor steps make each word the xor of itself and all lower words of the
// previous round key. The assist's top word, rotated, substituted and mixed with the round
// constant, is then spread over all four lanes.
inline __m128i Expand(__m128i key, __m128i assist) {
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  return _mm_xor_si128(key, _mm_shuffle_epi32(assist, 0xFF));
}

// The constant is a template parameter because the instruction encodes it as an immediate, which
// must be known at compile time.
template <int Constant>
inline __m128i Next(__m128i key) {
  return Expand(key, _mm_aeskeygenassist_si128(key, Constant));
}

struct RoundKeys {
  __m128i k[11];
  explicit RoundKeys(const uint8_t* keys) {
    for (int i = 0; i < 11; ++i) k[i] = Load(keys + 16 * i);
  }
};

}  // namespace

// Writes 11 round keys of 16 bytes, so keys must have room for 176 bytes.
void ExpandKey(const uint8_t* key, uint8_t* keys) {
  __m128i k[11];
  k[0] = Load(key);
  k[1] = Next<0x01>(k[0]);
  k[2] = Next<0x02>(k[1]);
  k[3] = Next<0x04>(k[2]);
  k[4] = Next<0x08>(k[3]);
  k[5] = Next<0x10>(k[4]);
  k[6] = Next<0x20>(k[5]);
  k[7] = Next<0x40>(k[6]);
  k[8] = Next<0x80>(k[7]);
  k[9] = Next<0x1b>(k[8]);
  k[10] = Next<0x36>(k[9]);
  for (int i = 0; i < 11; ++i) Store(keys + 16 * i, k[i]);
}

void HashAndEncipher(State& state, const uint8_t* in, uint8_t* out, size_t blocks) {
  HashRegisters hash = LoadHash(state.hash);
  const RoundKeys keys(state.keys);
  const __m128i* k = keys.k;
  __m128i chain = Load(state.chain);
  for (size_t block = 0; block < blocks; ++block, in += 64, out += 64) {
    __m128i plain[4];
    for (int i = 0; i < 4; ++i) plain[i] = Load(in + 16 * i);
    // SHA-256 adds the block's starting value to the result of its 64 rounds; this copy has to be
    // taken before Rounds alters hash.
    const HashRegisters start = hash;
    HashBlock rounds(hash, plain);
    // Each cipher block's ten rounds with four of the hash's round groups between them.
    for (int i = 0; i < 4; ++i) {
      // CBC xors the previous cipher block into the plaintext. That makes each block wait for the
      // one before it, and the hash rounds fill those waits.
      __m128i x = _mm_xor_si128(_mm_xor_si128(plain[i], k[0]), chain);
      x = _mm_aesenc_si128(x, k[1]);
      x = _mm_aesenc_si128(x, k[2]);
      rounds.Rounds(4 * i);
      x = _mm_aesenc_si128(x, k[3]);
      x = _mm_aesenc_si128(x, k[4]);
      x = _mm_aesenc_si128(x, k[5]);
      rounds.Rounds(4 * i + 1);
      x = _mm_aesenc_si128(x, k[6]);
      x = _mm_aesenc_si128(x, k[7]);
      rounds.Rounds(4 * i + 2);
      x = _mm_aesenc_si128(x, k[8]);
      x = _mm_aesenc_si128(x, k[9]);
      chain = _mm_aesenclast_si128(x, k[10]);
      rounds.Rounds(4 * i + 3);
      Store(out + 16 * i, chain);
    }
    hash.abef = _mm_add_epi32(hash.abef, start.abef);
    hash.cdgh = _mm_add_epi32(hash.cdgh, start.cdgh);
  }
  // Both results go back to the state only after the last block, so a later call continues where
  // this one stopped. With blocks = 0 the state keeps its values.
  StoreHash(hash, state.hash);
  Store(state.chain, chain);
}

void Hash(State& state, const uint8_t* in, size_t blocks) {
  HashRegisters hash = LoadHash(state.hash);
  for (size_t block = 0; block < blocks; ++block, in += 64) {
    __m128i plain[4];
    for (int i = 0; i < 4; ++i) plain[i] = Load(in + 16 * i);
    const HashRegisters start = hash;
    HashBlock rounds(hash, plain);
    for (int i = 0; i < 16; ++i) rounds.Rounds(i);
    hash.abef = _mm_add_epi32(hash.abef, start.abef);
    hash.cdgh = _mm_add_epi32(hash.cdgh, start.cdgh);
  }
  StoreHash(hash, state.hash);
}

// Counts blocks of 16 bytes, not 64 as the other two do, so that the padded end of a message can
// be enciphered: 48 bytes are 3 blocks.
void Encipher(State& state, const uint8_t* in, uint8_t* out, size_t blocks) {
  const RoundKeys keys(state.keys);
  const __m128i* k = keys.k;
  __m128i chain = Load(state.chain);
  for (size_t block = 0; block < blocks; ++block, in += 16, out += 16) {
    __m128i x = _mm_xor_si128(_mm_xor_si128(Load(in), k[0]), chain);
    for (int round = 1; round < 10; ++round) x = _mm_aesenc_si128(x, k[round]);
    chain = _mm_aesenclast_si128(x, k[10]);
    Store(out, chain);
  }
  Store(state.chain, chain);
}

}  // namespace ZqSha256Aes128Cbc

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
