#pragma once
// Publishes local files through the HTTP media server Mediahost, which it binds by name at run
// time ("libmediahost.so" from the program's lib folder): runs the server on a thread of its own
// and registers and deregisters files with it.
//
// The server thread belongs to the module, not to this object: it runs until MDHShutdown makes
// MDHInit return, so an MDHStream may go while its server still serves. The module joins every
// server thread it started; one still running when the module ends is shut down and joined then.
//
// Threads: callers serialise the calls (the SDK under its API lock).

#include <cstdint>
#include <memory>
#include <string>

#include "KVErrorHandler.h"

// Whether something accepts TCP connections on 127.0.0.1:port, asked with a plain channel
// engine and a connect time-out of 1 s.
bool ProbeLocalPort(unsigned short port);

class MDHStream : public KVErrorHandler {
 public:
  // How often Start probes the port before it gives up.
  static constexpr int kStartProbes = 10;

  // Binds Mediahost; a missing library or entry point leaves -6528507 recorded and every
  // operation then answers -6528507 without calling anything.
  MDHStream();
  ~MDHStream() override;

  // The server thread's last line goes to this logger too, while this object lives.
  void SetLogger(Logger* logger) override;

  // Starts the server thread on port and waits until the port answers; 0, -6527001 or -6528501.
  int Start(unsigned short* port);
  // Registers path; urlOut receives the URL path Mediahost chose (beginning "/streaming/").
  // 0 or -6528503.
  int Register(const wchar_t* path, std::string* urlOut);
  // Has the server answer the machine at address (dotted IPv4 text), and from then on no machine
  // that was not named (this one excepted), until the server stops. Called before a URL is
  // handed to that machine. 0; -6528508 when Mediahost refuses the address or cannot restrict
  // its answers (then every machine is answered, as before).
  int AllowPeer(const std::string& address);
  // Deregisters the URL path of the last Register; 0 or -6528504.
  int Deregister();
  // Stops the server and waits a moment for the threads this object started to end; 0 or
  // -6528502.
  int Shutdown();

  bool IsBound() const { return bound_; }

 private:
  // Records -6528507 when the binding failed; true then, and nothing may be called.
  bool NotBound(int line);

  struct ThreadLog;

  bool bound_ = false;
  // Shared with the server threads this object started.
  std::shared_ptr<ThreadLog> thread_log_;
  unsigned short port_ = 0;
  std::string url_;
};
