/*
 * Each operation ignores its arguments, records kErrNotEnabled through KV_SET_ERROR and returns
 * that same code, so callers always see one outcome.
 */
#include "MDHTStream.h"

int MDHTStream::Start(unsigned short*) {
  KV_SET_ERROR(kErrNotEnabled, nullptr, nullptr);
  return kErrNotEnabled;
}

int MDHTStream::Register(const wchar_t*, std::string*) {
  KV_SET_ERROR(kErrNotEnabled, nullptr, nullptr);
  return kErrNotEnabled;
}

int MDHTStream::Deregister() {
  KV_SET_ERROR(kErrNotEnabled, nullptr, nullptr);
  return kErrNotEnabled;
}

int MDHTStream::Shutdown() {
  KV_SET_ERROR(kErrNotEnabled, nullptr, nullptr);
  return kErrNotEnabled;
}
