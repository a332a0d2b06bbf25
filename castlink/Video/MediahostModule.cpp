#include "MediahostModule.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <system_error>

namespace {

// How often the module's end stops a server again while a thread has not ended.
constexpr int kStopRetryMs = 10;

}  // namespace

MediahostModule& MediahostModule::Get() {
  static MediahostModule module;
  return module;
}

MediahostModule::MediahostModule()
    : library_(new beamora::base::SharedLibrary(beamora::base::SharedLibrary::Load("mediahost"))) {
  if (!library_->IsLoaded()) return;
  init = library_->Function<InitFn>("MDHInit");
  registerW = library_->Function<RegisterWFn>("MDHRegisterW");
  deregisterW = library_->Function<DeregisterWFn>("MDHDeregisterW");
  deregisterByUrl = library_->Function<DeregisterByUrlFn>("MDHDeregisterByURL");
  shutdown = library_->Function<ShutdownFn>("MDHShutdown");
  allowPeer = library_->Function<AllowPeerFn>("MDHAllowPeer");
}

MediahostModule::~MediahostModule() {
  // A server nobody stopped (Castlink never does) would keep its thread in MDHInit for ever;
  // it is stopped here so the thread can be joined before the library goes. A thread that was
  // still on its way into MDHInit when the last MDHShutdown ran (its Start was answered by the
  // server it was about to join) starts a server after it: stop again until every thread ended.
  std::vector<ServerThread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (ServerThread& t : threads) {
    while (shutdown != nullptr && !t.done->load()) {
      shutdown();
      if (!t.done->load()) std::this_thread::sleep_for(std::chrono::milliseconds(kStopRetryMs));
    }
    if (t.thread.joinable()) t.thread.join();
  }
}

bool MediahostModule::StartServerThread(std::function<void()> body) {
  std::lock_guard lock(mutex_);
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread thread([body = std::move(body), done] {
      body();
      done->store(true);
    });
    threads_.push_back({std::move(thread), done});
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}
