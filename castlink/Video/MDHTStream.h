#pragma once
// The transcoding variant of the file stream. It is not enabled: every operation records and
// answers -6528603 and does nothing else.

#include <string>

#include "KVErrorHandler.h"

class MDHTStream : public KVErrorHandler {
 public:
  static constexpr int kErrNotEnabled = -6528603;

  int Start(unsigned short* port);
  int Register(const wchar_t* path, std::string* urlOut);
  int Deregister();
  virtual int Shutdown();
};
