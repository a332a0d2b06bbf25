/*
 * Keeps each client's capture settings and runs one capture source per distinct source key,
 * fanning every captured block out to the clients that opened under that key. Open builds the key
 * from the stored settings, adds the client to the key's ClientList and stores a SourceSlot in
 * sources_ whose source calls DistributeFrame with that list as context. Control calls take
 * poolLock_ for settings_ and sources_, and listLock_ before a list's own lock for lists_. Slots
 * are taken out of sources_ under the lock and closed or released after it is dropped.
 * DistributeFrame only snapshots the list and reads entry atomics, counting each delivery in
 * inFlight so Stop can wait for it.
 */
#include "ShotrPool.h"

#include <algorithm>
#include <boost/thread/lock_guard.hpp>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <utility>

#include "CIFLoader.h"
#include "LogPrint.h"
#include "beamora/base/Text.h"
#include "shotrkit/CShotr.h"

// A client's settings with what the capture thread reads: state, refresh request, callback and
// context are atomics, so DistributeFrame needs no pool lock and creates no entries.
struct ShotrPool::ClientEntry {
  // Setters change this at any time; a running source only sees the change through StoreAndApply
  // or the next Open, which copies it.
  IBClientSettings settings;  // pool lock
  // Stop clears it, so a second Stop, or an Open after a Stop, leaves no list again; SlotOf looks
  // the source up under it.
  std::string openKey;        // pool lock: the key of the list the client joined at Open
  // Written only under the pool lock (Open, Start, Pause, Stop) but read lock-free by
  // DistributeFrame on the capture thread.
  std::atomic<int> state{kStopped};
  // Set by Refresh; a paused client's full-frame block consumes it, a playing client's block
  // clears it, and Stop clears it.
  std::atomic<bool> refreshPending{false};
  // Callback and context are loaded per delivery, so a later Open changes them from the next block
  // on.
  std::atomic<SHOTR_CALLBACK> callback{nullptr};
  std::atomic<void*> context{nullptr};
  // Deliveries under way: Stop waits for them, so no callback reaches a stopped client.
  std::atomic<int> inFlight{0};
  // DistributeFrame notifies under this mutex, so WaitDeliveries cannot miss the wake-up between
  // its predicate check and its wait.
  std::mutex idleMutex;
  std::condition_variable idle;
};

namespace {
// The client entry whose callback this thread is running (a callback that stops its own
// client must not wait for itself).
thread_local const void* t_delivering = nullptr;
}  // namespace

// The clients of one key; the context every source of that key calls DistributeFrame with.
struct ShotrPool::ClientList {
  // The shared entry keeps the ClientEntry alive for any snapshot holding the member, even after
  // Close has erased it from settings_.
  struct Member {
    Client client;
    std::shared_ptr<ClientEntry> entry;
    IBClientSettings atOpen;
  };
  using Members = std::vector<Member>;
  boost::recursive_mutex lock;
  // Replaced, never changed in place, and only when a client joins or leaves: the capture
  // thread takes the current one with no copy and no allocation per frame.
  std::shared_ptr<const Members> members = std::make_shared<const Members>();

  // The current members. Takes the lock.
  std::shared_ptr<const Members> Snapshot() {
    // Copying the pointer under the lock hands out a vector that stays valid after a later Change
    // swaps in another.
    boost::lock_guard<boost::recursive_mutex> l(lock);
    return members;
  }
  // Replaces the members with change applied to a copy. Lock held.
  template <typename F>
  void Change(F&& change) {
    // Copy on write: readers still holding the old snapshot keep iterating it undisturbed.
    auto next = std::make_shared<Members>(*members);
    change(*next);
    members = std::move(next);
  }
};

// A source with the list it delivers to. Whoever holds the slot keeps both alive, and the
// source (declared last) goes first, so its thread never outlives the list it reads.
struct ShotrPool::SourceSlot {
  // Keeps alive the list whose raw pointer the source was opened with, even after LeaveList has
  // dropped it from lists_.
  std::shared_ptr<ClientList> list;
  std::unique_ptr<CFrameBufferBase> source;
  ~SourceSlot() {
    if (source) source->Close();  // joins the capture thread before the list can go
  }
};

namespace {

// Appends the field's raw bytes, so keys compare byte for byte; an int field adds sizeof(int)
// bytes.
template <typename T>
void AppendBytes(std::string& key, const T& value) {
  key.append(reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace

ShotrPool::ShotrPool() = default;

// The slots are swapped out under the lock and released after it, so no source is closed with the
// pool lock held.
ShotrPool::~ShotrPool() {
  std::map<std::string, std::shared_ptr<SourceSlot>> sources;
  {
    boost::lock_guard<boost::recursive_mutex> lock(poolLock_);
    sources.swap(sources_);
  }
  sources.clear();  // each slot closes its source
}

// The weak_ptr does not keep the pool alive; once the last holder lets go, the next Acquire makes
// a new pool. The mutex makes concurrent first callers share one pool.
std::shared_ptr<ShotrPool> ShotrPool::Acquire() {
  static std::mutex mutex;
  static std::weak_ptr<ShotrPool> pool;
  std::lock_guard<std::mutex> lock(mutex);
  std::shared_ptr<ShotrPool> p = pool.lock();
  if (!p) {
    p = std::make_shared<ShotrPool>();
    pool = p;
  }
  return p;
}

// Cursor mode and the rate settings are not in the key, so clients differing only in them share a
// source, configured by whichever Open ran last. The variable-length path goes last, after the
// fixed-size fields.
std::string ShotrPool::MakeSourceKey(const IBClientSettings& s) {
  std::string key;
  AppendBytes(key, s.window);
  AppendBytes(key, s.monitor);
  AppendBytes(key, s.rotation);
  AppendBytes(key, s.bitCount);
  AppendBytes(key, s.width);
  AppendBytes(key, s.height);
  AppendBytes(key, s.windowFlag);
  AppendBytes(key, s.rgb565);
  AppendBytes(key, s.capLayer);
  key += beamora::base::WideToUtf16Le(s.imageFile);
  return key;
}

// operator[] inserts a null pointer for an unknown client, which is then filled with a default
// entry.
std::shared_ptr<ShotrPool::ClientEntry> ShotrPool::EntryLocked(Client client) {
  std::shared_ptr<ClientEntry>& e = settings_[client];
  if (!e) e = std::make_shared<ClientEntry>();
  return e;
}

std::shared_ptr<ShotrPool::ClientEntry> ShotrPool::FindLocked(Client client) {
  auto it = settings_.find(client);
  return it == settings_.end() ? nullptr : it->second;
}

// The returned pointer keeps the slot alive after the lock is released, even if Stop or Open
// removes it from sources_ meanwhile.
std::shared_ptr<ShotrPool::SourceSlot> ShotrPool::SlotOf(Client client, bool playing_only) {
  boost::lock_guard<boost::recursive_mutex> lock(poolLock_);
  std::shared_ptr<ClientEntry> e = FindLocked(client);
  if (!e || (playing_only && e->state.load() != kPlaying)) return nullptr;
  auto it = sources_.find(e->openKey);
  return it == sources_.end() ? nullptr : it->second;
}

// Creates the entry when missing, so settings made before Open are kept for it.
void ShotrPool::Store(Client client, const std::function<void(IBClientSettings&)>& change) {
  boost::lock_guard<boost::recursive_mutex> lock(poolLock_);
  change(EntryLocked(client)->settings);
}

// The source is called outside the pool lock: it may wait for its capture thread.
void ShotrPool::StoreAndApply(Client client, const std::function<void(IBClientSettings&)>& change,
                              const std::function<void(CFrameBufferBase&)>& apply) {
  // A paused or stopped client only stores; its value reaches a source at the next Open.
  Store(client, change);
  if (std::shared_ptr<SourceSlot> slot = SlotOf(client, true)) apply(*slot->source);
}

void ShotrPool::SetImageFile(Client client, const std::wstring& path) {
  Store(client, [&](IBClientSettings& s) { s.imageFile = path; });
}
void ShotrPool::SetWindowCapture(Client client, HWND window, bool flag) {
  Store(client, [&](IBClientSettings& s) {
    s.window = window;
    s.windowFlag = flag ? 1 : 0;
  });
}
void ShotrPool::SetScreenCapture(Client client, int monitor) {
  Store(client, [&](IBClientSettings& s) { s.monitor = monitor; });
}
void ShotrPool::SetRotation(Client client, int rotation) {
  Store(client, [&](IBClientSettings& s) { s.rotation = rotation; });
}
void ShotrPool::SetBitCount(Client client, uint16_t bits) {
  Store(client, [&](IBClientSettings& s) { s.bitCount = bits; });
}
void ShotrPool::Set16BitRGB(Client client, bool rgb565) {
  Store(client, [&](IBClientSettings& s) { s.rgb565 = rgb565 ? 1 : 0; });
}
void ShotrPool::SetCapLayer(Client client, bool on) {
  Store(client, [&](IBClientSettings& s) { s.capLayer = on ? 1 : 0; });
}

void ShotrPool::SetCursorMode(Client client, bool draw) {
  StoreAndApply(
      client, [&](IBClientSettings& s) { s.cursorMode = draw ? 1 : 0; },
      [&](CFrameBufferBase& src) { src.SetCursorMode(draw); });
}
void ShotrPool::SetRectDist(Client client, int distance) {
  StoreAndApply(
      client, [&](IBClientSettings& s) { s.rectDist = distance; },
      [&](CFrameBufferBase& src) { src.SetRectDist(distance); });
}
void ShotrPool::SetMaxFrameTime(Client client, int ms) {
  StoreAndApply(
      client, [&](IBClientSettings& s) { s.maxFrameTime = ms; },
      [&](CFrameBufferBase& src) { src.SetMaxFrameTime(ms); });
}
void ShotrPool::SetMaxFPS(Client client, int fps) {
  StoreAndApply(
      client, [&](IBClientSettings& s) { s.maxFPS = fps; },
      [&](CFrameBufferBase& src) { src.SetMaxFPS(fps); });
}
void ShotrPool::SetMaxMouseFPS(Client client, int fps) {
  StoreAndApply(
      client, [&](IBClientSettings& s) { s.maxMouseFPS = fps; },
      [&](CFrameBufferBase& src) { src.SetMaxMouseFPS(fps); });
}
void ShotrPool::SetCursorScale(Client client, double scale) {
  StoreAndApply(
      client, [&](IBClientSettings& s) { s.cursorScale = scale; },
      [&](CFrameBufferBase& src) { src.SetCursorScale(scale); });
}

void ShotrPool::SetCursorPosition(Client client, POINT point) {
  if (std::shared_ptr<SourceSlot> slot = SlotOf(client, true))
    slot->source->SetCursorPosition(&point);
}

// A temporary CShotr answers without an open source; the window flag is always passed as false,
// whatever windowFlag holds.
void ShotrPool::GetWindowSize(Client client, int& width, int& height) {
  IBClientSettings s = GetSettings(client);
  CShotr shotr;
  shotr.SetScreenCapture(s.monitor);
  shotr.SetWindowCapture(s.window, false);
  shotr.SetRotation(s.rotation);
  shotr.GetWindowSize(width, height);
}

int ShotrPool::Open(Client client, SHOTR_CALLBACK callback, void* context, int width, int height) {
  std::shared_ptr<ClientEntry> entry;
  std::string key;
  std::string previous_key;
  {
    boost::lock_guard<boost::recursive_mutex> lock(poolLock_);
    entry = EntryLocked(client);
    previous_key = entry->openKey;
  }
  // A client that opened under other settings leaves that key first.
  if (!previous_key.empty()) Stop(client);
  std::shared_ptr<SourceSlot> replaced;
  IBClientSettings settings;
  {
    boost::lock_guard<boost::recursive_mutex> lock(poolLock_);
    // A freshly opened client receives nothing until Start sets it playing.
    entry->state = kStopped;
    entry->callback = callback;
    entry->context = context;
    // Width and height are key fields, so they are stored before the key is made.
    entry->settings.width = width;
    entry->settings.height = height;
    settings = entry->settings;
    key = MakeSourceKey(settings);
    entry->openKey = key;
    // An existing source of this key is removed so that it closes before the new one opens; its
    // clients stay in the list and receive blocks from the new source.
    auto it = sources_.find(key);
    if (it != sources_.end()) {
      replaced = std::move(it->second);
      sources_.erase(it);
    }
  }
  replaced.reset();  // closed and joined outside the pool lock

  std::shared_ptr<ClientList> list;
  {
    boost::lock_guard<boost::recursive_mutex> lock(listLock_);
    // operator[] creates the list for a new key; the copied pointer keeps it alive after listLock_
    // is released.
    std::shared_ptr<ClientList>& l = lists_[key];
    if (!l) l = std::make_shared<ClientList>();
    list = l;
  }
  {
    boost::lock_guard<boost::recursive_mutex> lock(list->lock);
    // A client appears at most once in a list.
    const bool listed =
        std::any_of(list->members->begin(), list->members->end(),
                    [&](const ClientList::Member& m) { return m.client == client; });
    if (!listed)
      list->Change([&](ClientList::Members& m) { m.push_back({client, entry, settings}); });
  }

  // A non-empty image path selects a still-image source; otherwise the screen is captured.
  auto slot = std::make_shared<SourceSlot>();
  slot->list = list;
  if (!settings.imageFile.empty()) {
    auto* still = new (std::nothrow) CIFLoader(settings.imageFile);
    if (still == nullptr) return kNoStillSource;
    still->SetLogger(GetLogger());
    slot->source.reset(still);
  } else {
    auto* screen = new (std::nothrow) CShotr();
    if (screen == nullptr) return kNoScreenSource;
    slot->source.reset(screen);
  }
  CFrameBufferBase& src = *slot->source;
  src.SetCursorMode(settings.cursorMode != 0);
  src.SetScreenCapture(settings.monitor);
  src.SetWindowCapture(settings.window, settings.windowFlag != 0);
  // Only an enabled capLayer sets the flag; otherwise the source's own default stays.
  if (settings.capLayer) src.SetBitBltFlag(kCaptureBltCopy);
  src.SetRotation(settings.rotation);
  src.SetBitCount(settings.bitCount);
  src.Set16BitRGB(settings.rgb565 != 0);
  src.SetRectDist(settings.rectDist);
  src.SetMaxFrameTime(settings.maxFrameTime);
  src.SetMaxFPS(settings.maxFPS);
  src.SetMaxMouseFPS(settings.maxMouseFPS);
  src.SetCursorScale(settings.cursorScale);
  src.Close();
  // The raw list pointer stays valid because the slot holds the list for as long as it holds the
  // source.
  const int rc = src.Open(&ShotrPool::DistributeFrame, list.get(), width, height);
  if (rc < 0) return rc;  // the slot goes here; nothing is stored under the key
  {
    boost::lock_guard<boost::recursive_mutex> lock(poolLock_);
    std::shared_ptr<SourceSlot>& stored = sources_[key];
    replaced = std::move(stored);  // another Open of the same key may have raced in
    stored = std::move(slot);
  }
  replaced.reset();
  return rc;
}

// Sets playing even when there is no source, and calls the source's Start on every call, also when
// it already runs for another client.
bool ShotrPool::Start(Client client) {
  {
    boost::lock_guard<boost::recursive_mutex> lock(poolLock_);
    std::shared_ptr<ClientEntry> e = FindLocked(client);
    if (e) e->state = kPlaying;
  }
  std::shared_ptr<SourceSlot> slot = SlotOf(client);
  // A still image delivers inside Start, on this thread: no pool lock is held here.
  return slot ? slot->source->Start() : false;
}

void ShotrPool::GetFrameBufSize(Client client, int& width, int& height) {
  // Zero by zero when the client has no source.
  width = height = 0;
  if (std::shared_ptr<SourceSlot> slot = SlotOf(client))
    slot->source->GetFrameBufSize(width, height);
}

long ShotrPool::GetFirstCapTime(Client client) {
  std::shared_ptr<SourceSlot> slot = SlotOf(client);
  return slot ? slot->source->GetFirstCapTime() : 0;
}

// Ignored for unknown or stopped clients. The flag is set before RefreshScreen, so the full-frame
// block it produces finds it: a paused client gets that one block, and the next full frame is
// skipped.
void ShotrPool::Refresh(Client client) {
  {
    boost::lock_guard<boost::recursive_mutex> lock(poolLock_);
    std::shared_ptr<ClientEntry> e = FindLocked(client);
    if (!e || e->state.load() == kStopped) return;
    e->refreshPending = true;
  }
  if (std::shared_ptr<SourceSlot> slot = SlotOf(client)) slot->source->RefreshScreen();
}

// Pausing a stopped client does nothing. With A and B playing one key, A pausing leaves the source
// running; A then gets only refresh blocks.
void ShotrPool::Pause(Client client) {
  std::shared_ptr<ClientEntry> e;
  {
    boost::lock_guard<boost::recursive_mutex> lock(poolLock_);
    e = FindLocked(client);
    if (!e || e->state.load() == kStopped) return;
    e->state = kPaused;
  }
  std::shared_ptr<SourceSlot> slot = SlotOf(client);
  if (!slot) return;
  bool other_playing = false;
  for (const ClientList::Member& m : *slot->list->Snapshot())
    if (m.client != client && m.entry->state.load() == kPlaying) other_playing = true;
  if (!other_playing) slot->source->Pause();
}

// Lock order is listLock_, then the list's lock. An emptied list leaves lists_ but lives on in any
// slot holding it.
bool ShotrPool::LeaveList(Client client, const std::string& key,
                          std::vector<std::shared_ptr<ClientEntry>>& others) {
  boost::lock_guard<boost::recursive_mutex> lock(listLock_);
  auto it = lists_.find(key);
  if (it == lists_.end()) return false;
  std::shared_ptr<ClientList> list = it->second;
  boost::lock_guard<boost::recursive_mutex> list_lock(list->lock);
  list->Change([&](ClientList::Members& members) {
    std::erase_if(members, [&](const ClientList::Member& m) { return m.client == client; });
  });
  for (const ClientList::Member& m : *list->members) others.push_back(m.entry);
  if (list->members->empty()) lists_.erase(it);
  return !others.empty();
}

// Stop sets kStopped before waiting, and DistributeFrame raises inFlight before reading the state,
// so a delivery not yet counted sees kStopped and skips; counted ones are waited for.
void ShotrPool::WaitDeliveries(ClientEntry& e) {
  if (t_delivering == &e) return;  // stopped from inside its own callback
  std::unique_lock<std::mutex> lock(e.idleMutex);
  e.idle.wait(lock, [&] { return e.inFlight.load() == 0; });
}

// Example: A playing and B paused on one key; A stops, others holds B, so the source pauses and
// stays in sources_. With no other member left, it is erased and closed.
void ShotrPool::Stop(Client client) {
  std::shared_ptr<ClientEntry> entry;
  std::string key;
  {
    boost::lock_guard<boost::recursive_mutex> lock(poolLock_);
    std::shared_ptr<ClientEntry> e = FindLocked(client);
    if (!e) return;
    e->state = kStopped;
    e->refreshPending = false;
    key = e->openKey;
    e->openKey.clear();
    entry = e;
  }
  WaitDeliveries(*entry);
  // An empty key means the client never opened or was already stopped: only the wait was needed.
  if (key.empty()) return;
  std::vector<std::shared_ptr<ClientEntry>> others;
  LeaveList(client, key, others);
  bool playing = false, paused = false;
  for (const auto& o : others) {
    playing = playing || o->state.load() == kPlaying;
    paused = paused || o->state.load() == kPaused;
  }
  if (playing) return;
  std::shared_ptr<SourceSlot> slot;
  {
    boost::lock_guard<boost::recursive_mutex> lock(poolLock_);
    auto it = sources_.find(key);
    if (it == sources_.end()) return;
    slot = it->second;
    // The slot stays stored while a paused client may still Start or Refresh on it.
    if (!paused) sources_.erase(it);
  }
  if (paused) {
    slot->source->Pause();
    return;
  }
  // Closed (its capture thread joined) before the list it delivers to can go.
  slot->source->Close();
  slot.reset();
}

// Entries still held by list snapshots outlive the erase.
void ShotrPool::Close(Client client) {
  Stop(client);
  boost::lock_guard<boost::recursive_mutex> lock(poolLock_);
  settings_.erase(client);
}

int ShotrPool::GetState(Client client) {
  boost::lock_guard<boost::recursive_mutex> lock(poolLock_);
  std::shared_ptr<ClientEntry> e = FindLocked(client);
  return e ? e->state.load() : kStopped;
}

IBClientSettings ShotrPool::GetSettings(Client client) {
  boost::lock_guard<boost::recursive_mutex> lock(poolLock_);
  std::shared_ptr<ClientEntry> e = FindLocked(client);
  return e ? e->settings : IBClientSettings{};
}

size_t ShotrPool::SourceCount() {
  boost::lock_guard<boost::recursive_mutex> lock(poolLock_);
  return sources_.size();
}

// Returns 0 for every block. A playing client gets every block; a paused one only a full-frame
// block that consumes a pending refresh; a stopped one none.
int ShotrPool::DistributeFrame(IMAGE_BLOCK* block, void* context) {
  auto* list = static_cast<ClientList*>(context);
  const std::shared_ptr<const ClientList::Members> members = list->Snapshot();
  for (const ClientList::Member& m : *members) {
    ClientEntry& e = *m.entry;
    e.inFlight.fetch_add(1);
    const int state = e.state.load();
    bool deliver = true;
    if (state == kPlaying) {
      e.refreshPending = false;
    } else if (state != kPaused || !block->fullFrame || !e.refreshPending.exchange(false)) {
      deliver = false;  // a paused client takes one full-frame block per refresh request
    }
    SHOTR_CALLBACK callback = e.callback.load();
    if (deliver && callback != nullptr) {
      // The outer value is restored, so a callback that makes another client deliver on this
      // thread does not lose it.
      const void* outer = t_delivering;
      t_delivering = &e;
      callback(block, e.context.load());
      t_delivering = outer;
    }
    // fetch_sub returns the prior count; 1 means this was the last delivery under way, so waiters
    // are woken.
    if (e.inFlight.fetch_sub(1) == 1) {
      std::lock_guard<std::mutex> lock(e.idleMutex);
      e.idle.notify_all();
    }
  }
  return 0;
}
