// A set of 16-bit keys, one bit each: no heap, constant time.
#pragma once
#include <cstdint>
#include <cstring>

namespace smstag {

class KeySet {
 public:
  void Add(uint16_t key) { bits_[key / 32] |= 1u << (key % 32); }
  void Remove(uint16_t key) { bits_[key / 32] &= ~(1u << (key % 32)); }
  bool Has(uint16_t key) const { return (bits_[key / 32] >> (key % 32)) & 1u; }
  void Clear() { std::memset(bits_, 0, sizeof bits_); }

 private:
  uint32_t bits_[65536 / 32] = {};
};

}  // namespace smstag
