// Values, forwarded messages, the receiver's status and what the receiver can do.
#include <algorithm>
#include <cstring>

#include "ErrorMessageTable.h"
#include "LogPrint.h"
#include "QZSClient.h"
#include "QZSClientParts.h"
#include "WireBytes.h"
#include "beamora/base/Text.h"

namespace {

CmdClient::Bytes BytesOfText(const char* text) {
  if (text == nullptr) return {};
  return CmdClient::Bytes(text, text + std::strlen(text));
}

}  // namespace

// Every locked operation below follows one pattern: log, take the API lock, drop the call while
// busy, refuse without a session, forward to the command channel and take over its error.
#define QZS_DROP_WHEN_BUSY()                          \
  boost::recursive_mutex::scoped_lock lock(apiLock_); \
  if (IsBusy()) {                                     \
    KV_SET_ERROR(0, nullptr, nullptr);                \
    return 0;                                         \
  }                                                   \
  if (NoSession(__LINE__)) return GetErrorCode()

void QZSClient::SetIgnoreNCC(bool ignore) {
  KV_LOG(LogLevel::kInfo, "SetIgnoreNCC %d", ignore ? 1 : 0);
  cmd_->SetIgnoreNCC(ignore);
}

bool QZSClient::GetIgnoreNCC() { return cmd_->GetIgnoreNCC(); }

int QZSClient::GetDeviceStatus(int* status) {
  KV_LOG(LogLevel::kInfo, "GetDeviceStatus %d", IsBusy() ? 1 : 0);
  QZS_DROP_WHEN_BUSY();
  std::array<uint8_t, 2> out{};
  if (int r = cmd_->GetDeviceStatus(out); r < 0) {
    CopyError(*cmd_);
    return GetErrorCode();
  }
  if (status != nullptr) *status = wire_bytes::GetU16Be(out.data());
  CopyError(*cmd_);
  return GetErrorCode();
}

int QZSClient::GetSenderCount() {
  KV_LOG(LogLevel::kInfo, "GetSenderCount %d", IsBusy() ? 1 : 0);
  QZS_DROP_WHEN_BUSY();
  if (!cmd_->SupportsSenderCount()) {
    KV_SET_ERROR(kErrReceiverTooOld, L"GetSenderCount", nullptr);
    return kErrReceiverTooOld;
  }
  const int r = cmd_->GetSenderCount();
  if (r < 0) {
    CopyError(*cmd_);
    return GetErrorCode();
  }
  // The count is the receiver's answer, kept as the client's (non-negative) code as well.
  KV_SET_ERROR(r, nullptr, nullptr);
  return r;
}

int QZSClient::GetValue(const char* key, char* buffer, int length) {
  KV_LOG(LogLevel::kInfo, "GetValue %s %d", key != nullptr ? key : "", IsBusy() ? 1 : 0);
  QZS_DROP_WHEN_BUSY();
  std::array<uint8_t, 32> out{};
  if (cmd_->GetValue(BytesOfText(key), out, kValueTimeoutSeconds) < 0) {
    CopyError(*cmd_);
    return GetErrorCode();
  }
  if (buffer != nullptr && length > 0) {
    std::memcpy(buffer, out.data(), std::min<size_t>(out.size(), static_cast<size_t>(length)));
  }
  CopyError(*cmd_);
  return GetErrorCode();
}

int QZSClient::ChangeValue(const char* key, const char* value, int timeoutSeconds) {
  KV_LOG(LogLevel::kInfo, "ChangeValue %s %s %d", key != nullptr ? key : "",
         value != nullptr ? value : "", IsBusy() ? 1 : 0);
  QZS_DROP_WHEN_BUSY();
  const int r = cmd_->ChangeValue(BytesOfText(key), BytesOfText(value), timeoutSeconds);
  if (r < 0) {
    CopyError(*cmd_);
    return GetErrorCode();
  }
  if (r == 0) {
    const std::wstring keyText = beamora::base::Utf8ToWide(key != nullptr ? key : "");
    const std::wstring valueText = beamora::base::Utf8ToWide(value != nullptr ? value : "");
    KV_SET_ERROR(kErrChangeValueRefused, keyText.c_str(), valueText.c_str());
    return kErrChangeValueRefused;
  }
  CopyError(*cmd_);
  return r;
}

int QZSClient::ForwardMessage(uint32_t id, uint32_t size, const uint8_t* data) {
  return SendForwardMessage(id, size, data, nullptr);
}

int QZSClient::ForwardMessage(uint32_t id, uint32_t size, const uint8_t* data, std::string& reply) {
  return SendForwardMessage(id, size, data, &reply);
}

// Without a reply string the receiver is told not to answer.
int QZSClient::SendForwardMessage(uint32_t id, uint32_t size, const uint8_t* data,
                                  std::string* reply) {
  KV_LOG(LogLevel::kInfo, "ForwardMessage %u %u %d", id, size, IsBusy() ? 1 : 0);
  QZS_DROP_WHEN_BUSY();
  if (!cmd_->SupportsForwardMessage()) {
    KV_SET_ERROR(kErrReceiverTooOld, L"ForwardMessage", nullptr);
    return kErrReceiverTooOld;
  }
  const CmdClient::Bytes body(data, data + (data != nullptr ? size : 0));
  CmdClient::Bytes answer;
  if (cmd_->ForwardMessage(id, body, reply != nullptr ? &answer : nullptr, reply == nullptr) >= 0 &&
      reply != nullptr) {
    reply->assign(answer.begin(), answer.end());
  }
  CopyError(*cmd_);
  return GetErrorCode();
}

int QZSClient::ForwardMessage(uint32_t id, const std::string& text, std::string& reply) {
  return ForwardMessage(id, static_cast<uint32_t>(text.size()),
                        reinterpret_cast<const uint8_t*>(text.data()), reply);
}

bool QZSClient::IsEnlargeSupported() { return cmd_->SupportsEnlarge(); }
bool QZSClient::IsDeviceFeature10() { return cmd_->HasCapFlag1Bit4(); }
bool QZSClient::IsDeviceFeature20() { return cmd_->HasCapFlag1Bit5(); }
bool QZSClient::IsDeviceFeature2_08() { return cmd_->HasCapFlag2Bit3(); }

bool QZSClient::IsH264Supported() {
  return std::find(parts_->capRecord.codings.begin(), parts_->capRecord.codings.end(),
                   kCodingH264) != parts_->capRecord.codings.end();
}

bool QZSClient::IsJpegSupported() {
  return std::find(parts_->capRecord.codings.begin(), parts_->capRecord.codings.end(),
                   kCodingJpeg) != parts_->capRecord.codings.end();
}

int QZSClient::GetDeviceResolution(int& width, int& height) {
  if (NoSession(__LINE__)) return GetErrorCode();
  if (cmd_->HasCapFlag1Bit3()) {
    width = parts_->capRecord.ImageWidth();
    height = parts_->capRecord.ImageHeight();
  } else {
    width = parts_->capRecord.Width();
    height = parts_->capRecord.Height();
  }
  KV_SET_ERROR(0, nullptr, nullptr);
  return 0;
}

uint8_t QZSClient::GetColorDepth() { return parts_->capRecord.Bpp(); }

const uint8_t* QZSClient::GetDeviceCapExtra() { return parts_->capRecord.block.data(); }
