/*
 * Implements the process-wide window table: a slot vector addressed by handles, a list of freed
 * slots, the front-first z-order of top-level windows, and a case-insensitive class map. Add
 * builds each handle from a slot and its generation, and Find checks both halves before giving out
 * a record. Each member here relies on the caller holding the table mutex.
 */
#include "WindowTable.h"

#include <cwctype>

namespace beamora::ui::detail {
namespace {

uint64_t HandleValue(HWND hwnd) { return reinterpret_cast<uintptr_t>(hwnd); }

}  // namespace

// The handle packs a 32-bit generation above a 32-bit slot number, which needs 64-bit pointers.
static_assert(sizeof(uintptr_t) == 8, "handles carry a 32-bit generation next to the slot");

WindowTable& WindowTable::Instance() {
  // A function-local static, so the table is built once on first use.
  static WindowTable table;
  return table;
}

// Low 32 bits are the slot plus one and the high 32 bits the generation; e.g. 0x0000000300000002
// names slot 1 and is valid only while that slot holds a record at generation 3. Null,
// out-of-range and stale handles all return null.
WindowRecord* WindowTable::Find(HWND hwnd) {
  const uint64_t value = HandleValue(hwnd);
  const uint64_t index = (value & 0xFFFFFFFFu);
  if (index == 0 || index > slots_.size()) return nullptr;
  Slot& slot = slots_[index - 1];
  if (!slot.record || slot.generation != static_cast<uint32_t>(value >> 32)) return nullptr;
  return slot.record.get();
}

// Topmost windows go to the very front; the others go just after the leading run of topmost ones.
// Unknown handles and child windows are ignored.
void WindowTable::Raise(HWND hwnd) {
  WindowRecord* rec = Find(hwnd);
  if (!rec || rec->parent) return;
  std::erase(z_order_, hwnd);
  auto pos = z_order_.begin();
  if (!(rec->ex_style & WS_EX_TOPMOST)) {
    while (pos != z_order_.end()) {
      WindowRecord* other = Find(*pos);
      if (!other || !(other->ex_style & WS_EX_TOPMOST)) break;
      ++pos;
    }
  }
  z_order_.insert(pos, hwnd);
}

HWND WindowTable::Add(std::unique_ptr<WindowRecord> record) {
  uint32_t index;
  // Reuses the most recently freed slot when there is one, else appends a slot; a reused slot
  // carries the generation that Remove advanced, so old handles to it stay stale.
  if (!free_.empty()) {
    index = free_.back();
    free_.pop_back();
  } else {
    index = static_cast<uint32_t>(slots_.size());
    slots_.emplace_back();
  }
  Slot& slot = slots_[index];
  const uint64_t value = (static_cast<uint64_t>(slot.generation) << 32) | (index + 1u);
  record->hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(value));
  slot.record = std::move(record);
  // Top-level windows enter the z-order at the front of their band; children are never listed
  // there.
  if (!slot.record->parent) Raise(slot.record->hwnd);
  return slot.record->hwnd;
}

void WindowTable::Remove(HWND hwnd) {
  // Unknown and stale handles are ignored.
  if (!Find(hwnd)) return;
  const uint32_t index = static_cast<uint32_t>(HandleValue(hwnd) & 0xFFFFFFFFu) - 1;
  Slot& slot = slots_[index];
  std::erase(z_order_, hwnd);
  slot.record.reset();
  BumpProcStamp();
  // Generation 0 is never used, so a zeroed handle can never validate.
  if (++slot.generation == 0) slot.generation = 1;
  free_.push_back(index);
}

std::wstring WindowTable::Key(std::wstring_view name) {
  std::wstring key(name);
  // towlower folds each character, so L"BeamoraWnd" and L"beamorawnd" share one key.
  for (auto& c : key) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return key;
}

std::shared_ptr<const WindowClassInfo> WindowTable::FindClass(std::wstring_view name) const {
  auto it = classes_.find(Key(name));
  return it == classes_.end() ? nullptr : it->second;
}

bool WindowTable::AddClass(std::shared_ptr<const WindowClassInfo> cls) {
  // Fails and keeps the existing entry when a class with the same folded name is already
  // registered.
  return classes_.emplace(Key(cls->name), std::move(cls)).second;
}

bool WindowTable::RemoveClass(std::wstring_view name) { return classes_.erase(Key(name)) > 0; }

}  // namespace beamora::ui::detail
