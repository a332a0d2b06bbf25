// The session half of the client: discovery, reading a record by address, login and logout.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ClientRules.h"
#include "ErrorMessageTable.h"
#include "IBClient.h"
#include "LogPrint.h"
#include "QZSClient.h"
#include "QZSClientParts.h"
#include "beamora/base/BuiltInLoginCode.h"
#include "beamora/base/SystemError.h"
#include "beamora/base/Text.h"

namespace {

constexpr int kLoginAnswerRejected = 0;
constexpr int kLoginAnswerOccupied = 255;
// Stands for a login code in every error text and log line.
constexpr wchar_t kMaskedCode[] = L"****";

// The record's own address (bytes 4-7) as it stands: network order.
uint32_t RecordAddress(const ReceiverRecord& record) {
  uint32_t ip;
  std::memcpy(&ip, record.bytes.data() + ReceiverRecord::kAddressOffset, sizeof ip);
  return ip;
}

std::string DottedText(uint32_t networkOrderIp) {
  return beamora::net::Ipv4ToText(ntohl(networkOrderIp));
}

}  // namespace

int QZSClient::DeviceDiscover(std::vector<ReceiverRecord>& records, const std::atomic<bool>* stop,
                              bool stopAtFirst, uint16_t firstPort, uint16_t lastPort,
                              int timeoutSeconds) {
  if (!busy_.TryRaise()) {
    KV_SET_ERROR(0, nullptr, nullptr);
    return 0;
  }
  KV_LOG(LogLevel::kDebug, "DeviceDiscover %d", stopAtFirst ? 1 : 0);
  records.clear();
  {
    std::lock_guard lock(discoveryMutex_);
    discoveryMap_.clear();
  }
  int r = cmd_->DeviceDiscover(records, stop, stopAtFirst, firstPort, lastPort, timeoutSeconds);
  if (r < 0) {
    CopyError(*cmd_);
    busy_ = false;
    return GetErrorCode();
  }
  {
    std::lock_guard lock(discoveryMutex_);
    // A later record of the same address replaces an earlier one.
    for (const ReceiverRecord& record : records) discoveryMap_[RecordAddress(record)] = record;
  }
  KV_SET_ERROR(0, nullptr, nullptr);
  busy_ = false;
  return 0;
}

int QZSClient::ConnectToDeviceThruIP(uint32_t ip, ReceiverRecord& record, int timeoutSeconds) {
  KV_LOG(LogLevel::kInfo, "ConnectToDeviceThruIP %s", DottedText(ip).c_str());
  if (cmd_->IsConnected() && ip == connectedAddress_.load()) {
    if (cmd_->ConnectToDeviceThruIP(record) < 0) {
      CopyError(*cmd_);
      return GetErrorCode();
    }
    KV_SET_ERROR(0, nullptr, nullptr);
    return 0;
  }
  CmdClient probe;
  probe.SetLogger(GetLogger());
  const std::vector<uint16_t> ports(std::begin(kCommandPorts), std::end(kCommandPorts));
  if (probe.OpenConnectByAddr(ntohl(ip), ports, timeoutSeconds) < 0) {
    CopyError(probe);
    return GetErrorCode();
  }
  if (probe.ConnectToDeviceThruIP(record) < 0) {
    // Closing records its own state; the request's error is the one to report.
    probe.BackupError();
    probe.CloseConnect();
    probe.RestoreError();
    CopyError(probe);
    return GetErrorCode();
  }
  probe.CloseConnect();
  KV_SET_ERROR(0, nullptr, nullptr);
  return 0;
}

int QZSClient::Login(uint32_t ip, const char* user, const char* code) {
  return LoginImpl(false, ip, user, code);
}

int QZSClient::SupervisorLogin(uint32_t ip, const char* code) {
  return LoginImpl(true, ip, "supervisor", code);
}

std::vector<uint16_t> QZSClient::LoginPorts(uint32_t ip) {
  std::vector<uint16_t> ports(std::begin(kCommandPorts), std::end(kCommandPorts));
  std::lock_guard lock(discoveryMutex_);
  auto it = discoveryMap_.find(ip);
  if (it != discoveryMap_.end()) {
    const uint16_t port = it->second.CommandPort();
    if (std::find(ports.begin(), ports.end(), port) == ports.end()) {
      ports.insert(ports.begin(), port);
    }
  }
  return ports;
}

int QZSClient::ReadLocalAddress() {
  // Asked of the channel, which owns the socket: a descriptor number could already name another.
  beamora::net::SocketAddress local;
  if (int r = cmd_->GetLocalAddress(&local); r < 0) return r;
  parts_->localAddress = local;
  return 0;
}

int QZSClient::JudgeLoginAnswer(int r, bool newlyConnected, const char* user) {
  if ((r < 1 || r == kLoginAnswerOccupied) && newlyConnected) {
    cmd_->BackupError();
    cmd_->CloseConnect();
    cmd_->RestoreError();
  }
  const std::wstring userText = beamora::base::Utf8ToWide(user);
  if (r < 0) {
    CopyError(*cmd_);
    return GetErrorCode();
  }
  if (r == kLoginAnswerRejected) {
    // The code the user typed belongs in neither the error text nor the log.
    KV_SET_ERROR(kErrLoginRejected, userText.c_str(), kMaskedCode);
    return kErrLoginRejected;
  }
  if (r == kLoginAnswerOccupied) {
    KV_SET_ERROR(kErrAlreadyLoggedIn, userText.c_str(), nullptr);
    return kErrAlreadyLoggedIn;
  }
  return 1;
}

int QZSClient::LoginImpl(bool supervisor, uint32_t ip, const char* user, const char* code) {
  if (user == nullptr) user = "";
  if (code == nullptr) code = "";
  KV_LOG(LogLevel::kInfo, "LoginImpl %d %s %s", supervisor ? 1 : 0, DottedText(ip).c_str(), user);
  boost::recursive_mutex::scoped_lock lock(apiLock_);
  if (IsBusy()) {
    KV_SET_ERROR(0, nullptr, nullptr);
    return 0;
  }
  if (ip != connectedAddress_.load()) Logout();

  bool newlyConnected = false;
  if (GetStatus() == kStatusDisconnected) {
    if (cmd_->OpenConnectByAddr(ntohl(ip), LoginPorts(ip), kLoginConnectTimeoutSeconds) < 0) {
      CopyError(*cmd_);
      return GetErrorCode();
    }
    if (int err = ReadLocalAddress(); err < 0) {
      cmd_->CloseConnect();
      KV_SET_ERROR(err, nullptr, nullptr);
      return err;
    }
    if (cmd_->ConnectToDeviceThruIP(deviceRecord_) < 0) {
      cmd_->BackupError();
      cmd_->CloseConnect();
      cmd_->RestoreError();
      CopyError(*cmd_);
      return GetErrorCode();
    }
    newlyConnected = true;
  }
  KV_LOG(LogLevel::kInfo, "Device Protocol Version 0x%02X 0x%02X",
         deviceRecord_.bytes[ReceiverRecord::kVersionOffset],
         deviceRecord_.bytes[ReceiverRecord::kVersionOffset + 1]);

  std::string codeToSend = code;
  if (supervisor) {
    const int judged = JudgeLoginAnswer(cmd_->SupervisorLogin(code), newlyConnected, user);
    if (judged < 1) return judged;
    codeToSend = beamora::base::kBuiltInLoginCode;
  } else if (deviceRecord_.UsesBuiltInCode()) {
    codeToSend = beamora::base::kBuiltInLoginCode;
  }
  if (!newlyConnected) {
    KV_SET_ERROR(0, nullptr, nullptr);
    return 0;
  }

  int r;
  if (cmd_->SupportsLoginEx()) {
    int pointInput = pointInputType_.load();
    if (pointInput == 30 && !cmd_->SupportsPointInput30()) pointInput = 10;
    std::array<uint8_t, 8> productId;
    {
      std::lock_guard idLock(productIdMutex_);
      productId = productId_;
    }
    r = cmd_->LoginEx(user, codeToSend, static_cast<uint8_t>(osType_.load()),
                      static_cast<uint8_t>(appType_.load()), static_cast<uint8_t>(pointInput),
                      sidebar_.load(), kSdkVersion, productId);
  } else {
    r = cmd_->Login(user, codeToSend);
  }
  if (int judged = JudgeLoginAnswer(r, newlyConnected, user); judged < 1) return judged;

  if (cmd_->GetDeviceCap(parts_->capRecord) < 0) {
    // A session whose capabilities are unknown cannot present; it must not read as connected.
    cmd_->BackupError();
    cmd_->CloseConnect();
    cmd_->RestoreError();
    CopyError(*cmd_);
    return GetErrorCode();
  }
  imageMaxBlockSize_ = IBClient::MaxBlockSizeFor(cmd_->HasCapFlag1Bit7(), cmd_->HasCapFlag2Bit2());
  ib_->SetMaxBlockSize(imageMaxBlockSize_);
  if (cmd_->SupportsSenderId() && cmd_->GetKey(senderKey_) < 0) {
    // The key only identifies this sender on the image channel; the session stands without it.
    KV_LOG(LogLevel::kWarn, "GetKey failed %d", cmd_->GetErrorCode());
    senderKey_ = {};
  }
  connectedAddress_ = ip;
  KV_SET_ERROR(0, nullptr, nullptr);
  return 0;
}

void QZSClient::EndSession() {
  ib_->Stop(false);
  ib_->CloseConnect();
  cmd_->CloseConnect();
  connectedAddress_ = 0;
}

void QZSClient::Logout() {
  KV_LOG(LogLevel::kInfo, "Logout %d", GetStatus());
  boost::recursive_mutex::scoped_lock lock(apiLock_);
  // A lost connection ends the channel's waits with it, but the wait threads may not have
  // noticed yet: were the logout after a loss dropped for them, the file would stay served.
  if (busy_ || (cmd_->IsConnected() && IsBusy())) return;
  StopTheOthers(3);
  EndSession();
  // The file is withdrawn first: a shut-down stream no longer deregisters it. The server goes
  // once no file of this module is registered any more.
  EndMediaFile();
  parts_->fileStream.Shutdown();
  // Stopped above unless a wait ended by the loss still made the client look busy.
  if (parts_->screenStream.IsRunning()) parts_->screenStream.Stop();
}

void QZSClient::StopAll() {
  KV_LOG(LogLevel::kInfo, "StopAll");
  if (client_rules::Dropped(*this)) return;
  StopTheOthers(3);
}

void QZSClient::StopTheOthers(int flag) {
  KV_LOG(LogLevel::kDebug, "StopTheOthers %d", flag);
  if (flag != 0) StopPlayImage();
  StopTvlink();
  StopVideoFile();
}
