// The exported functions of libmediahost.so, each a thin call into the MediaServer instance.

#include <string>

#include "MediaServer.h"
#include "MediahostExports.h"
#include "beamora/base/Text.h"

namespace {

using mediahost::MediaServer;

std::wstring wide(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(); }
// 8-bit paths are UTF-8 here.
std::wstring wide(const char* text) {
  return text ? beamora::base::Utf8ToWide(text) : std::wstring();
}

// A muxer still running when the library goes away is ended and reaped, not orphaned.
__attribute__((destructor)) void stopMuxerOnUnload() { MediaServer::instance().stopRemux(); }

}  // namespace

extern "C" {

bool MDHInit(int port) { return MediaServer::instance().init(port); }
bool MDHShutdown() { return MediaServer::instance().shutdown(); }
bool MDHRegisterW(const wchar_t* filePath, char* urlInOut) {
  return MediaServer::instance().registerFile(wide(filePath), urlInOut);
}
bool MDHRegister(const char* filePath, char* urlInOut) {
  return MediaServer::instance().registerFile(wide(filePath), urlInOut);
}
bool MDHDeregisterW(const wchar_t* filePath) {
  return MediaServer::instance().deregisterFile(wide(filePath));
}
bool MDHDeregister(const char* filePath) {
  return MediaServer::instance().deregisterFile(wide(filePath));
}
bool MDHDeregisterByURL(const char* url) { return MediaServer::instance().deregisterByUrl(url); }
bool MDHRegisterContentProvider(ContentProvider* provider, char* urlInOut) {
  return MediaServer::instance().registerProvider(provider, urlInOut);
}
bool MDHDeregisterContentProvider(ContentProvider* provider) {
  return MediaServer::instance().deregisterProvider(provider);
}
int MDHGetFileTransferProgress(const wchar_t* filePath) {
  return MediaServer::instance().fileTransferProgress(wide(filePath));
}
bool MDHInitFinished() { return MediaServer::instance().initFinished(); }
bool MDHShutdownFinished() { return MediaServer::instance().shutdownFinished(); }
int MDHRemuxMKV(const wchar_t* mkvPath, const wchar_t* outputPath, const wchar_t* muxerPath) {
  return MediaServer::instance().remuxMkv(wide(mkvPath), wide(outputPath), wide(muxerPath));
}
int MDHStopRemuxMKV() { return MediaServer::instance().stopRemux(); }

}  // extern "C"

void MDHSetConvertFLVAnsyc(bool convert) { MediaServer::instance().setConvertFlv(convert); }
