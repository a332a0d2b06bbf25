/*
 * Hash and equality for every HashTree. Both pass bytes through Fold, so keys that are equal
 * without regard to case also hash equal, which Lookup needs in order to find them in one bucket.
 */
#include "HashTree.h"

namespace castlink {
namespace {

unsigned char Fold(char c, bool case_insensitive) {
  const auto byte = static_cast<unsigned char>(c);
  // Only ASCII A to Z are lowered; other bytes pass unchanged.
  return (case_insensitive && byte >= 'A' && byte <= 'Z') ? byte + ('a' - 'A') : byte;
}

uint32_t Word(std::string_view key, size_t at, size_t count, bool case_insensitive) {
  uint32_t word = 0;
  for (size_t i = 0; i < count; ++i)
    word |= uint32_t{Fold(key[at + i], case_insensitive)} << (8 * i);
  return word;
}

}  // namespace

uint32_t HashTreeHash(std::string_view key, bool case_insensitive) {
  const size_t n = key.size();
  // Case-insensitive "Ab" gives 'a' | 'b' << 8, that is 0x6261.
  if (n <= 4) return Word(key, 0, n, case_insensitive);
  uint32_t hash = Word(key, 0, 4, case_insensitive) ^ Word(key, n - 4, 4, case_insensitive);
  if (n >= 10) hash ^= Word(key, n / 2, 4, case_insensitive);
  return hash;
}

bool HashTreeKeyEqual(std::string_view a, std::string_view b, bool case_insensitive) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i], case_insensitive) != Fold(b[i], case_insensitive)) return false;
  }
  return true;
}

}  // namespace castlink
