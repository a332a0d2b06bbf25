#pragma once
// The module's one binding of Mediahost and the server threads it started. The library is loaded
// once and never unloaded; server threads are owned here and joined: a
// finished one when the next starts, a running one at the module's end after MDHShutdown.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "beamora/base/SharedLibrary.h"

class MediahostModule {
 public:
  using InitFn = bool(int);
  using RegisterWFn = bool(const wchar_t*, char*);
  using DeregisterWFn = bool(const wchar_t*);
  using DeregisterByUrlFn = bool(const char*);
  using ShutdownFn = bool();
  using AllowPeerFn = bool(const char*);

  // The binding, loaded on first use. Never null.
  static MediahostModule& Get();

  ~MediahostModule();
  MediahostModule(const MediahostModule&) = delete;
  MediahostModule& operator=(const MediahostModule&) = delete;

  bool loaded() const { return library_->IsLoaded(); }
  const std::string& error() const { return library_->error(); }
  void* handle() const { return library_->handle(); }

  InitFn* init = nullptr;
  RegisterWFn* registerW = nullptr;
  DeregisterWFn* deregisterW = nullptr;
  DeregisterByUrlFn* deregisterByUrl = nullptr;
  ShutdownFn* shutdown = nullptr;
  // Our own addition to the classic functions; null in a Mediahost without it, which then
  // answers every machine.
  AllowPeerFn* allowPeer = nullptr;

  // Starts a thread that runs body; false when it cannot be created.
  bool StartServerThread(std::function<void()> body);

 private:
  MediahostModule();
  struct ServerThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  // Never freed, as Mediahost expects of its users: its process-wide tables and server stay
  // valid for threads that still finish after this module's end.
  beamora::base::SharedLibrary* const library_;
  std::mutex mutex_;
  std::vector<ServerThread> threads_;  // guarded by mutex_
};
