#pragma once
// The event sink of a popup dialog that owns a session client of its own (a receiver search or
// a receiver's network set-up). The dialog implements it; the client borrows it (the dialog
// deletes its client when it ends).
//
// Threads: called directly on the client's dispatcher thread; the client relies only on its
// returning.

class QZSClient;

class CommonDlgEventSink {
 public:
  // "OnConnectClose" makes the dialog show "Device disconnected." with the receiver's name (cut
  // at 22 characters) and IPv4 address; any other name goes on to the main window's sink.
  virtual void OnClientEvent(QZSClient* client, const wchar_t* eventName) = 0;

 protected:
  ~CommonDlgEventSink() = default;
};
