#include "MappingTable.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "StreamUrl.h"
#include "beamora/base/Text.h"

namespace mediahost {

void MappingTable::freeSlot(int index) {
  Slot& slot = slots_[index];
  if (auto it = byUrl_.find(slot.url); it != byUrl_.end()) {
    std::erase(it->second, index);
    if (it->second.empty()) byUrl_.erase(it);
  }
  slot.path.clear();
  slot.pathUtf8.clear();
  slot.url.clear();
  slot.refCount = 0;
  slot.rangeStart = 0;
  slot.bytesSent = 0;
  if (slot.file) --keptOpen_;
  slot.file.reset();
}

bool MappingTable::urlInUse(const std::string& url) const { return byUrl_.count(url) != 0; }

MappingTable::Entry MappingTable::entryOf(int index) const {
  const Slot& s = slots_[index];
  return Entry{index, s.path, s.url, s.refCount, s.pathUtf8};
}

int MappingTable::add(const std::wstring& path, std::string* url, uint32_t tickMs) {
  if (path.empty() || url == nullptr) return -1;
  std::lock_guard<std::mutex> lock(mutex_);
  int index = -1;
  for (int i = 0; i < kSlots; ++i) {
    if (slots_[i].path.empty()) {
      index = i;
      break;
    }
  }
  if (index < 0) return -1;
  if (url->empty() || url->front() != '/') {
    const std::string extension = StreamUrl::extensionOf(path);
    // A caller may have chosen a URL that looks generated; step past it.
    do {
      *url = StreamUrl::make(StreamUrl::nextNumber(tickMs), extension);
    } while (urlInUse(*url));
  }
  Slot& slot = slots_[index];
  slot.path = path;
  slot.pathUtf8 = beamora::base::WideToUtf8(path);
  slot.url = *url;
  std::vector<int>& same = byUrl_[slot.url];
  same.insert(std::lower_bound(same.begin(), same.end(), index), index);
  slot.refCount += 1;
  slot.rangeStart = 0;
  slot.bytesSent = 0;
  return index;
}

std::optional<MappingTable::Entry> MappingTable::releasePath(const std::wstring& path,
                                                             bool* removed) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (int i = 0; i < kSlots; ++i) {
    Slot& s = slots_[i];
    if (s.path.empty() || s.path != path) continue;
    s.refCount -= 1;
    Entry entry = entryOf(i);
    const bool free = s.refCount < 1;
    if (free) freeSlot(i);
    if (removed) *removed = free;
    return entry;
  }
  if (removed) *removed = false;
  return std::nullopt;
}

std::optional<MappingTable::Entry> MappingTable::removeUrl(const std::string& url) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = byUrl_.find(url);
  if (it == byUrl_.end()) return std::nullopt;
  const int index = it->second.front();
  Entry entry = entryOf(index);
  entry.refCount -= 1;
  freeSlot(index);
  return entry;
}

std::optional<MappingTable::Entry> MappingTable::findUrl(const std::string& url) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = byUrl_.find(url);
  if (it == byUrl_.end()) return std::nullopt;
  return entryOf(it->second.front());
}

std::optional<MappingTable::Served> MappingTable::findServed(const std::string& url) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = byUrl_.find(url);
  if (it == byUrl_.end()) return std::nullopt;
  const Slot& slot = slots_[it->second.front()];
  return Served{it->second.front(), slot.pathUtf8, slot.file};
}

int MappingTable::progress(const std::wstring& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Slot& s : slots_) {
    if (!s.path.empty() && s.path == path) {
      const uint64_t position = static_cast<uint64_t>(s.rangeStart.load() + s.bytesSent.load());
      return static_cast<int>(static_cast<uint32_t>(position));
    }
  }
  return -1;
}

std::vector<MappingTable::Entry> MappingTable::listing() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Entry> out;
  for (int i = 0; i < kSlots && !slots_[i].path.empty(); ++i) {
    out.push_back(entryOf(i));
  }
  return out;
}

void MappingTable::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (int i = 0; i < kSlots; ++i) {
    if (!slots_[i].path.empty()) freeSlot(i);
  }
  byUrl_.clear();
}

namespace {

bool sameFile(const struct stat& st, const MappingTable::OpenFile& file) {
  return static_cast<uint64_t>(st.st_dev) == file.device &&
         static_cast<uint64_t>(st.st_ino) == file.inode && st.st_ctim.tv_sec == file.changeSec &&
         st.st_ctim.tv_nsec == file.changeNsec;
}

}  // namespace

std::shared_ptr<const MappingTable::OpenFile> MappingTable::openFile(int index,
                                                                     const std::string& path,
                                                                     int64_t* size) {
  std::shared_ptr<const OpenFile> last;
  if (index >= 0 && index < kSlots) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (slots_[index].pathUtf8 == path) last = slots_[index].file;
  }
  return openFile(index, path, size, last);
}

std::shared_ptr<const MappingTable::OpenFile> MappingTable::openFile(
    int index, const std::string& path, int64_t* size,
    const std::shared_ptr<const OpenFile>& last) {
  *size = -1;
  const bool slotIndex = index >= 0 && index < kSlots;
  // Nothing on a watched path has changed since it was last seen to name this file: served
  // without looking at the path (see PathWatcher for the race this leaves).
  uint64_t generation = 0;
  if (last && last->watch) {
    generation = last->watch->generation();
    if (generation == last->checkedAt.load(std::memory_order_relaxed)) {
      *size = last->size;
      return last;
    }
  }
  pathLooks_.fetch_add(1, std::memory_order_relaxed);
  // Looked at by name first: a path that names a pipe or a device is refused without opening
  // it (opening a pipe waits for its writer).
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  // The path still names the file opened last, unchanged: its descriptor serves whatever
  // became of the slot since, as the bytes are the same. A watch that lost its footing (a
  // watched folder gone, the mount table changed) is renewed by opening anew.
  if (last && sameFile(st, *last)) {
    if (!last->watch) {
      *size = st.st_size;
      return last;
    }
    if (!last->watch->broken()) {
      // The generation read before the stat: a change after it moves it again.
      last->checkedAt.store(generation, std::memory_order_relaxed);
      *size = st.st_size;
      return last;
    }
  }
  bool keep = false;
  if (slotIndex) {
    std::lock_guard<std::mutex> lock(mutex_);
    const Slot& slot = slots_[index];
    keep = slot.pathUtf8 == path && (slot.file || keptOpen_ < kKeptOpen);
  }
  auto file = std::make_shared<OpenFile>();
  // Only a descriptor that is kept is watched. The watch comes before the open, so that a change
  // between the two is seen.
  if (keep) {
    file->watch = watcher_.watch(path);
    if (file->watch) file->checkedAt.store(file->watch->generation(), std::memory_order_relaxed);
  }
  file->fd = beamora::base::UniqueFd::Open(path.c_str(), O_RDONLY);
  // What was opened may differ from what was looked at: its own identity is what is kept.
  if (!file->fd.valid() || ::fstat(file->fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return nullptr;
  }
  file->device = static_cast<uint64_t>(st.st_dev);
  file->inode = static_cast<uint64_t>(st.st_ino);
  file->changeSec = st.st_ctim.tv_sec;
  file->changeNsec = st.st_ctim.tv_nsec;
  file->size = st.st_size;
  *size = st.st_size;
  // The watch followed no symbolic link at the path's end, the open did: a link's target is
  // not watched, so neither is the path.
  struct stat link {};
  if (file->watch && (::lstat(path.c_str(), &link) != 0 || !S_ISREG(link.st_mode))) {
    file->watch.reset();
  }
  if (keep) {
    std::lock_guard<std::mutex> lock(mutex_);
    Slot& slot = slots_[index];
    if (slot.pathUtf8 == path && (slot.file || keptOpen_ < kKeptOpen)) {
      if (!slot.file) ++keptOpen_;
      slot.file = file;
    }
  }
  return file;
}

int MappingTable::keptOpenCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return keptOpen_;
}

// Every request of a slot writes its progress several times, mostly the values already there,
// and requests of one slot run on several cores at once: a value already there is not written
// again, so the slot's line is not taken from the other cores for nothing.
void MappingTable::setRangeStart(int index, int64_t start) {
  if (index < 0 || index >= kSlots) return;
  std::atomic<int64_t>& field = slots_[index].rangeStart;
  if (field.load(std::memory_order_relaxed) != start) field = start;
}

void MappingTable::setBytesSent(int index, int64_t sent) {
  if (index < 0 || index >= kSlots) return;
  std::atomic<int64_t>& field = slots_[index].bytesSent;
  if (field.load(std::memory_order_relaxed) != sent) field = sent;
}

}  // namespace mediahost
