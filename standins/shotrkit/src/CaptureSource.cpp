#include "shotrkit/CaptureSource.h"

#include <mutex>
#include <utility>

#include "shotrkit/SyntheticCaptureSource.h"

namespace {

std::mutex& FactoryMutex() {
  static std::mutex m;
  return m;
}
CaptureSourceFactory& Factory() {
  static CaptureSourceFactory f;
  return f;
}

}  // namespace

void SetCaptureSourceFactory(CaptureSourceFactory factory) {
  std::lock_guard<std::mutex> lock(FactoryMutex());
  Factory() = std::move(factory);
}

std::unique_ptr<CaptureSource> MakeCaptureSource() {
  CaptureSourceFactory f;
  {
    std::lock_guard<std::mutex> lock(FactoryMutex());
    f = Factory();
  }
  if (f) return f();
  return std::make_unique<SyntheticCaptureSource>(CaptureScript::Default());
}
