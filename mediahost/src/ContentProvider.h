#pragma once
// The interface a caller implements to serve generated content under a URL ("cpstreaming").
// Mediahost calls these virtual operations in this order of declaration (the vtable is part of
// the library's outside face: do not reorder). The object stays the caller's; it must outlive
// its registration and any request being served from it.

class ContentProvider {
 public:
  // 1: content comes in fixed-size blocks (readBlock); anything else: a byte stream (read).
  virtual int mode() = 0;
  // Size of one block in block mode.
  virtual int blockSize() = 0;
  // Writes the Content-Type value, zero-terminated, into out (512 bytes).
  virtual void contentType(char* out) = 0;
  // The value of Content-Length.
  virtual int contentLength() = 0;
  // Writes the suffix of the generated URL path (".ts"), zero-terminated, into out (32 bytes).
  virtual void urlSuffix(char* out) = 0;
  // Stream mode: fills up to max bytes; a negative result ends the content.
  virtual int read(char* buffer, int max) = 0;
  // Block mode: fills one block; false ends the content.
  virtual bool readBlock(char* buffer) = 0;
  // True when all content has been delivered.
  virtual bool finished() = 0;
  // 1 when a head part is sent before the content.
  virtual int hasHead() = 0;
  virtual const char* headData() = 0;
  virtual int headLength() = 0;

 protected:
  // Never destroyed through this interface by Mediahost.
  ~ContentProvider() = default;
};
