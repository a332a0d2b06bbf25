#pragma once
// The process's capture pool: each image client's capture settings, one capture source per
// distinct set of settings (the source key), shared by every client whose settings are the
// same, and the fan-out of every captured block to those clients.
//
// Threads: control calls come from the clients' callers (serialised by the client API lock);
// DistributeFrame runs on each source's capture thread (or, for a still image, inside Start
// and Refresh on the caller's thread). DistributeFrame takes only the client-list lock and
// reads client state from atomics, and every source is started, refreshed, closed and released
// outside the pool lock, so a client callback that blocks, or that calls back into the pool,
// never deadlocks against a control call.

#include <atomic>
#include <boost/thread/recursive_mutex.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KVErrorHandler.h"
#include "shotrkit/CFrameBufferBase.h"

// One client's capture settings. The first nine fields form the sharing key.
struct IBClientSettings {
  HWND window = nullptr;  // window to capture, or none for a monitor
  int monitor = 0;
  int rotation = 0;
  uint16_t bitCount = 32;
  int width = 0;  // output picture size
  int height = 0;
  uint8_t windowFlag = 0;  // second argument of SetWindowCapture
  uint8_t rgb565 = 0;      // 16-bit pixels are 565 (else 555)
  uint8_t capLayer = 0;    // capture layered windows
  std::wstring imageFile;  // still image to present instead of the screen
  uint8_t cursorMode = 1;
  int rectDist = 32;
  int maxFrameTime = 250;
  int maxFPS = 30;
  int maxMouseFPS = 70;
  double cursorScale = 1.0;
};

class ShotrPool : public KVErrorHandler {
 public:
  // A client is named by its address; the pool never dereferences it.
  using Client = const void*;

  // Client states as the image client reads them.
  static constexpr int kStopped = 0;
  static constexpr int kPlaying = 1;
  static constexpr int kPaused = 2;
  // Open's results when the source object cannot be created.
  static constexpr int kNoStillSource = -1006;
  static constexpr int kNoScreenSource = -1005;
  // SetBitBltFlag value for layered windows: SRCCOPY with CAPTUREBLT.
  static constexpr DWORD kCaptureBltCopy = 0x40CC0020;

  ShotrPool();
  ~ShotrPool() override;

  // The process-wide pool: created by the first caller, deleted when the last holder lets go.
  static std::shared_ptr<ShotrPool> Acquire();

  // The source key: the first nine settings fields as stored, then the image path in UTF-16.
  static std::string MakeSourceKey(const IBClientSettings& s);

  // Setters that only store; they take effect at the next Open.
  void SetImageFile(Client client, const std::wstring& path);
  void SetWindowCapture(Client client, HWND window, bool flag);
  void SetScreenCapture(Client client, int monitor);
  void SetRotation(Client client, int rotation);
  void SetBitCount(Client client, uint16_t bits);
  void Set16BitRGB(Client client, bool rgb565);
  void SetCapLayer(Client client, bool on);
  // Setters that store and reach a playing client's source at once.
  void SetCursorMode(Client client, bool draw);
  void SetRectDist(Client client, int distance);
  void SetMaxFrameTime(Client client, int ms);
  void SetMaxFPS(Client client, int fps);
  void SetMaxMouseFPS(Client client, int fps);
  void SetCursorScale(Client client, double scale);
  // Only applied (to a playing client's source), never stored.
  void SetCursorPosition(Client client, POINT point);

  // The capture size for the client's monitor, window and rotation (a temporary CShotr).
  void GetWindowSize(Client client, int& width, int& height);

  // Prepares the client's source: shared with the clients of the same key (an existing source
  // under the key is released and replaced). >= 0 on success, kNoStillSource, kNoScreenSource
  // or the source's own negative result (then no source is stored under the key).
  int Open(Client client, SHOTR_CALLBACK callback, void* context, int width, int height);
  // State playing; the source's Start result (false without a source).
  bool Start(Client client);
  void GetFrameBufSize(Client client, int& width, int& height);
  long GetFirstCapTime(Client client);
  // A whole picture with the full-frame flag reaches the client, also while paused.
  void Refresh(Client client);
  // Paused; the source pauses when no other client of its key plays.
  void Pause(Client client);
  // Stopped and out of its key's list; no callback of the client runs after it returns
  // (unless called from that callback). The source pauses while another client of the key is
  // paused, else it is closed and released once no client of the key plays.
  void Stop(Client client);
  // Stop, then the client's settings are forgotten.
  void Close(Client client);

  // The client's state (kStopped for an unknown client). Any thread.
  int GetState(Client client);
  // Copy of the client's settings (defaults for an unknown client).
  IBClientSettings GetSettings(Client client);
  // Sources alive now; for tests and the log.
  size_t SourceCount();

  // The callback of every source: context is the key's client list.
  static int DistributeFrame(IMAGE_BLOCK* block, void* context);

 private:
  struct ClientEntry;
  struct ClientList;
  struct SourceSlot;

  // The entry of a client, created with default settings when missing. Pool lock held.
  std::shared_ptr<ClientEntry> EntryLocked(Client client);
  std::shared_ptr<ClientEntry> FindLocked(Client client);
  // The slot of the client's source (null when none); with playing_only, only for a playing
  // client (the setters that apply at once).
  std::shared_ptr<SourceSlot> SlotOf(Client client, bool playing_only = false);
  // Changes the client's stored settings under the pool lock; StoreAndApply then hands a
  // playing client's source to apply.
  void Store(Client client, const std::function<void(IBClientSettings&)>& change);
  void StoreAndApply(Client client, const std::function<void(IBClientSettings&)>& change,
                     const std::function<void(CFrameBufferBase&)>& apply);
  // Returns once no callback of the (stopped) client runs, unless called from one.
  static void WaitDeliveries(ClientEntry& e);
  // Takes the client out of its key's list; true when the list still has members.
  bool LeaveList(Client client, const std::string& key,
                 std::vector<std::shared_ptr<ClientEntry>>& others);

  boost::recursive_mutex poolLock_;  // settings_ and sources_
  std::map<Client, std::shared_ptr<ClientEntry>> settings_;
  std::map<std::string, std::shared_ptr<SourceSlot>> sources_;
  boost::recursive_mutex listLock_;  // lists_ (each list also has its own lock)
  std::map<std::string, std::shared_ptr<ClientList>> lists_;
};
