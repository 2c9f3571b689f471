#pragma once

#include <cstddef>
#include <cstdint>

// SHA-256 of a plaintext and its AES-128-CBC encryption with the processor's SHA and AES
// instructions. The combined kernel interleaves the two dependency chains (the hash's rounds and
// the cipher's chained blocks), so the core runs them side by side instead of one after the
// other. Only where the processor has SHA, AES, SSSE3 and SSE4.1. No checks, no allocation.
namespace ZqSha256Aes128Cbc {

struct State {
  uint32_t hash[8];                   // a to h
  alignas(16) uint8_t keys[11 * 16];  // the round keys
  alignas(16) uint8_t chain[16];      // the last cipher block, the IV at first
};

// The round keys of a 16-byte key.
void ExpandKey(const uint8_t* key, uint8_t* keys);
// `blocks` blocks of 64 bytes hashed into the state and enciphered to `out` (not overlapping).
void HashAndEncipher(State& state, const uint8_t* in, uint8_t* out, size_t blocks);
// `blocks` blocks of 64 bytes hashed only.
void Hash(State& state, const uint8_t* in, size_t blocks);
// `blocks` blocks of 16 bytes enciphered only.
void Encipher(State& state, const uint8_t* in, uint8_t* out, size_t blocks);

}  // namespace ZqSha256Aes128Cbc
