#pragma once
// The process-wide state behind the exported functions of Mediahost: the file and provider
// tables, the one HTTP server and its flags, and the current MKV-to-TS muxer. Every operation
// may be called from any thread; init() occupies its caller for the server's whole life.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "ContentProvider.h"
#include "MappingTable.h"
#include "PeerFilter.h"
#include "ProviderTable.h"
#include "QHttpServer.h"
#include "StreamService.h"
#include "TSMuxer.h"

namespace mediahost {

class MediaServer {
 public:
  // Registration before the server is up waits this long for it, then registers anyway.
  static constexpr uint32_t kInitWaitMs = 10000;
  // Shutdown waits this long for the accept loop to end.
  static constexpr uint32_t kShutdownWaitMs = 30000;
  // Longest registered path, in characters.
  static constexpr size_t kMaxPathChars = 1023;
  // Size of the caller's URL buffer that generated URLs are written into.
  static constexpr size_t kUrlBufferSize = 64;

  // The one instance; never destroyed (connection threads of a server that outlived a failed
  // shutdown may still use it while the process exits).
  static MediaServer& instance();
  // When the library is unloaded: stops the muxer and, unless a server still runs, frees the
  // instance and the log. Nothing may call into the library afterwards.
  static void releaseOnUnload();

  MediaServer();
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  // Starts the server on the port and runs its accept loop on the calling thread until
  // shutdown(). True at once when a server already runs; false when the port cannot be used.
  bool init(int port);
  // Clears the file table and stops the server. Always true.
  bool shutdown();
  bool initFinished() const;
  bool shutdownFinished() const;
  // The port the running server listens on; 0 when none runs.
  int port() const;

  // urlInOut: a buffer of at least kUrlBufferSize bytes; kept when it begins with '/', else the
  // generated URL path is written into it. False when the table is full or the path is empty
  // or longer than kMaxPathChars.
  bool registerFile(const std::wstring& path, char* urlInOut);
  bool deregisterFile(const std::wstring& path);
  bool deregisterByUrl(const char* url);
  bool registerProvider(ContentProvider* provider, char* urlInOut);
  bool deregisterProvider(ContentProvider* provider);
  int fileTransferProgress(const std::wstring& path) const;
  // The machines served besides this one (see PeerFilter): dotted IPv4 text. Naming one closes
  // the server to every other machine until shutdown(). False for text that is not an IPv4
  // address, a full list, or (disallowPeer) an address that was not named.
  bool allowPeer(const char* address);
  bool disallowPeer(const char* address);
  void setConvertFlv(bool convert);

  // Stops the previous muxer and starts a new one; 0 or a negative TSMuxer::Result.
  int remuxMkv(const std::wstring& mkvPath, const std::wstring& outputPath,
               const std::wstring& muxerPath);
  int stopRemux();

  MappingTable& mapping() { return mapping_; }
  const PeerFilter& peers() const { return peers_; }
  ProviderTable& providers() { return providers_; }

 private:
  // Waits (without any table lock) up to kInitWaitMs for a running server.
  void waitForInit();

  MappingTable mapping_;
  ProviderTable providers_;
  PeerFilter peers_;
  StreamService service_{mapping_, providers_};

  mutable std::mutex stateMutex_;
  std::condition_variable_any stateChanged_;
  std::shared_ptr<QHttpServer> server_;
  bool initFinished_ = false;
  bool fMDHShutdown_ = false;
  bool shutdownFinished_ = false;
  bool convertFlv_ = false;

  std::mutex muxerMutex_;
  std::unique_ptr<TSMuxer> muxer_;
};

}  // namespace mediahost
