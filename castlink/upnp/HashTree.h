#pragma once
// The stack's keyed table: byte-string keys (optionally without regard to ASCII case) mapped to
// values, kept in insertion order so that "the oldest entry" and walks over the table are
// stable. Lookups go through a hash index; equal hashes are told apart by length, then bytes.
// Not locked: the owner guards it with its own lock (every table lives on the chain thread or
// under its owner's mutex).

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

namespace castlink {

// The hash of a key of length n: n <= 4: the bytes as a little-endian 32-bit number
// (zero-padded); otherwise the first 4 bytes XOR the last 4 and, for n >= 10, XOR the 4 bytes
// at n / 2. A case-insensitive tree lowercases ASCII letters first.
uint32_t HashTreeHash(std::string_view key, bool case_insensitive);
// Key equality under the tree's case rule.
bool HashTreeKeyEqual(std::string_view a, std::string_view b, bool case_insensitive);

template <typename T>
class HashTree {
 public:
  struct Entry {
    std::string key;
    T value{};
    uint32_t hash = 0;
  };
  using List = std::list<Entry>;

  explicit HashTree(bool case_insensitive = false) : case_insensitive_(case_insensitive) {}

  // The entry of the key, or null; with create, an absent key gets a new entry (value T{})
  // appended at the end. Pointers stay valid until the entry is removed.
  Entry* HashTreeFind(std::string_view key, bool create = false) {
    const uint32_t hash = HashTreeHash(key, case_insensitive_);
    if (auto it = Lookup(key, hash); it != index_.end()) return &*it->second;
    if (!create) return nullptr;
    entries_.push_back(Entry{std::string(key), T{}, hash});
    auto entry = std::prev(entries_.end());
    index_.emplace(hash, entry);
    return &*entry;
  }
  const Entry* HashTreeFind(std::string_view key) const {
    auto it = Lookup(key, HashTreeHash(key, case_insensitive_));
    return it == index_.end() ? nullptr : &*it->second;
  }
  // Removes the key; false when it was absent.
  bool HashTreeRemove(std::string_view key) {
    auto it = Lookup(key, HashTreeHash(key, case_insensitive_));
    if (it == index_.end()) return false;
    entries_.erase(it->second);
    index_.erase(it);
    return true;
  }
  void Clear() {
    index_.clear();
    entries_.clear();
  }

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  bool case_insensitive() const { return case_insensitive_; }
  // Insertion order, oldest first.
  typename List::iterator begin() { return entries_.begin(); }
  typename List::iterator end() { return entries_.end(); }
  typename List::const_iterator begin() const { return entries_.begin(); }
  typename List::const_iterator end() const { return entries_.end(); }

 private:
  using Index = std::unordered_multimap<uint32_t, typename List::iterator>;
  // Equal hashes are told apart by length, then bytes.
  typename Index::const_iterator Lookup(std::string_view key, uint32_t hash) const {
    auto [first, last] = index_.equal_range(hash);
    for (auto it = first; it != last; ++it) {
      if (HashTreeKeyEqual(it->second->key, key, case_insensitive_)) return it;
    }
    return index_.end();
  }

  bool case_insensitive_;
  List entries_;
  Index index_;
};

}  // namespace castlink
