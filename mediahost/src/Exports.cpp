// The exported functions of libmediahost.so, each a thin call into the MediaServer instance.
// No exception crosses the C boundary: the callers are C and C-like code, and a caller's content
// provider may itself throw. A failure is logged and reported as the function's failure result.

#include <exception>
#include <string>

#include "MediaServer.h"
#include "Mediahost.h"
#include "MediahostExports.h"
#include "beamora/base/Text.h"

namespace {

using mediahost::MediaServer;

// A null wide path becomes an empty string, so the server calls always receive a valid object and
// never a null pointer.
std::wstring wide(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(); }
// 8-bit paths are UTF-8 here.
std::wstring wide(const char* text) {
  // A null 8-bit path likewise becomes empty; any other text is converted from UTF-8, so both
  // export families reach the server with the same wide path for the same file.
  return text ? beamora::base::Utf8ToWide(text) : std::wstring();
}

// Runs call and returns its result. An exception of any type, standard or not, is logged under the
// export's name and turned into failed, and noexcept keeps any further throw from unwinding into
// the C caller.
template <typename R, typename Call>
R guarded(const char* name, R failed, Call call) noexcept {
  try {
    return call();
  } catch (const std::exception& e) {
    MDH_LOG("MDH ERROR! %s failed: %s", name, e.what());
  } catch (...) {
    MDH_LOG("MDH ERROR! %s failed: an exception of unknown type", name);
  }
  return failed;
}

// A muxer still running when the library goes away is ended and reaped, not orphaned.
__attribute__((destructor)) void stopMuxerOnUnload() {
  // Runs when the library is unloaded. The lambda returns 0 only so that guarded has a result
  // type; the value is discarded.
  guarded("unload", 0, [] {
    MediaServer::releaseOnUnload();
    return 0;
  });
}

}  // namespace

extern "C" {

bool MDHInit(int port) {
  return guarded("MDHInit", false, [&] { return MediaServer::instance().init(port); });
}
// Unlike the other exports, an exception here reports true, the same as a successful shutdown.
bool MDHShutdown() {
  return guarded("MDHShutdown", true, [] { return MediaServer::instance().shutdown(); });
}
bool MDHRegisterW(const wchar_t* filePath, char* urlInOut) {
  return guarded("MDHRegisterW", false,
                 [&] { return MediaServer::instance().registerFile(wide(filePath), urlInOut); });
}
// The UTF-8 twin of MDHRegisterW: both convert the path, then pass urlInOut through unchanged to
// the same registerFile call.
bool MDHRegister(const char* filePath, char* urlInOut) {
  return guarded("MDHRegister", false,
                 [&] { return MediaServer::instance().registerFile(wide(filePath), urlInOut); });
}
bool MDHDeregisterW(const wchar_t* filePath) {
  return guarded("MDHDeregisterW", false,
                 [&] { return MediaServer::instance().deregisterFile(wide(filePath)); });
}
bool MDHDeregister(const char* filePath) {
  return guarded("MDHDeregister", false,
                 [&] { return MediaServer::instance().deregisterFile(wide(filePath)); });
}
bool MDHDeregisterByURL(const char* url) {
  return guarded("MDHDeregisterByURL", false,
                 [&] { return MediaServer::instance().deregisterByUrl(url); });
}
bool MDHRegisterContentProvider(ContentProvider* provider, char* urlInOut) {
  return guarded("MDHRegisterContentProvider", false,
                 [&] { return MediaServer::instance().registerProvider(provider, urlInOut); });
}
bool MDHDeregisterContentProvider(ContentProvider* provider) {
  return guarded("MDHDeregisterContentProvider", false,
                 [&] { return MediaServer::instance().deregisterProvider(provider); });
}
bool MDHAllowPeer(const char* address) {
  return guarded("MDHAllowPeer", false, [&] { return MediaServer::instance().allowPeer(address); });
}
bool MDHDisallowPeer(const char* address) {
  return guarded("MDHDisallowPeer", false,
                 [&] { return MediaServer::instance().disallowPeer(address); });
}
// An exception reports -1. Only a wide-path form of this export exists.
int MDHGetFileTransferProgress(const wchar_t* filePath) {
  return guarded("MDHGetFileTransferProgress", -1,
                 [&] { return MediaServer::instance().fileTransferProgress(wide(filePath)); });
}
bool MDHInitFinished() {
  return guarded("MDHInitFinished", false, [] { return MediaServer::instance().initFinished(); });
}
bool MDHShutdownFinished() {
  return guarded("MDHShutdownFinished", false,
                 [] { return MediaServer::instance().shutdownFinished(); });
}
// All three paths are converted to wide strings first. An exception reports -1.
int MDHRemuxMKV(const wchar_t* mkvPath, const wchar_t* outputPath, const wchar_t* muxerPath) {
  return guarded("MDHRemuxMKV", -1, [&] {
    return MediaServer::instance().remuxMkv(wide(mkvPath), wide(outputPath), wide(muxerPath));
  });
}
// An exception reports 0 here, not -1.
int MDHStopRemuxMKV() {
  return guarded("MDHStopRemuxMKV", 0, [] { return MediaServer::instance().stopRemux(); });
}

}  // extern "C"

// Declared outside the extern "C" block, so this export has C++ linkage. The lambda returns 0 only
// to fit guarded.
void MDHSetConvertFLVAnsyc(bool convert) {
  guarded("MDHSetConvertFLVAnsyc", 0, [&] {
    MediaServer::instance().setConvertFlv(convert);
    return 0;
  });
}
