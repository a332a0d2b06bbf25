#pragma once
// The object callers publish one local file at a time with: starts the media server once per
// module (reference-counted over every VideoFileStream of the module), registers and deregisters
// one file and decides when the server may stop.
//
// Calling order: construct, Initialize, Start, [Stop, Start ...], Stop, Shutdown, destroy. The
// server stops only in Shutdown of the object that started it, once every Start of the module was
// matched by a Stop and nothing was transcoded; the destructor calls Shutdown (not Stop).
//
// Threads: callers serialise the calls of one object; the module's count is atomic.

#include <string>

#include "KVErrorHandler.h"
#include "MDHStream.h"
#include "MDHTStream.h"

class VideoFileStream : public KVErrorHandler {
 public:
  VideoFileStream();
  ~VideoFileStream() override;

  // Hands logger to both stream variants as well.
  void SetLogger(Logger* logger) override;

  // Starts (or joins) the server on port; 0 or the failing start's code, -6528506 when a
  // transcoding start meets a running plain server.
  virtual int Initialize(unsigned short port, bool transcode);
  // Registers path; urlOut receives the URL path (beginning "/streaming/"), not a full address,
  // and stays untouched when a file is registered already. 0, -6528505 or -6528503.
  virtual int Start(const wchar_t* path, std::string* urlOut);
  // Names the machine (dotted IPv4 text) the caller is about to hand a URL to: from then on
  // the server answers the named machines and this one only (see MDHStream::AllowPeer). Called
  // after Initialize and before Start. 0, -6528505 or -6528508.
  virtual int AllowPeer(const std::string& address);
  // Deregisters the registered file (path is only logged); 0, -6528505 or -6528504.
  virtual int Stop(const wchar_t* path);
  // 0, or -6528502 / -6528603 (the server keeps running while files of the module are still
  // registered).
  virtual int Shutdown();
  virtual bool IsAvailable() { return true; }

  // The module's count of server users, for tests and logs.
  static int UserCount();
  const MDHStream& stream() const { return mdh_; }

 private:
  bool transcode_ = false;
  MDHTStream mdht_;
  MDHStream mdh_;
  bool initialised_ = false;
  unsigned short port_ = 0;
  bool started_ = false;
};
