// What the image channel tells about the running presentation.

#include "ErrorMessageTable.h"
#include "QZSClient.h"
#include "QZSClientParts.h"

uint32_t QZSClient::GetImageStat1() { return ib_->GetFrameCount(); }

double QZSClient::GetImageStat2() { return ib_->GetBytesSent(); }

int QZSClient::GetSignalQuality() {
  // While pre-buffering, an older receiver's acknowledgements say nothing about the network.
  if (preBufTime_ != 0 && !cmd_->SupportsSignalQuality()) {
    KV_SET_ERROR(kErrOldReceiverQuality, nullptr, nullptr);
    return kErrOldReceiverQuality;
  }
  const int quality = ib_->GetQuality();
  SetError(quality, nullptr, nullptr, __LINE__, __FILE__);
  return quality;
}
