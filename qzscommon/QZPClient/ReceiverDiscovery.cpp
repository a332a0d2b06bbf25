/*
 * Finds receivers by broadcasting probes over a range of UDP ports and collecting their answers.
 * Run binds one broadcast-enabled socket per port, then loops: at most once per kProbeIntervalMs
 * it sends the probe from the next socket in turn to every address GetLocalBroadcastAddrs found,
 * and polls all sockets without waiting. Each datagram is checked in order: own echo, size and
 * magic, repeated source, then subnet through IsLocalSource. Only then is it converted and
 * appended. Idle passes pump window messages and sleep, and the loop ends on timeout, on the stop
 * flag, or after the first record when stopAtFirst is set.
 */
#include "ReceiverDiscovery.h"

#include <cstring>
#include <string>

#include "LogPrint.h"
#include "MessagePump.h"
#include "beamora/base/TickClock.h"
#include "beamora/net/LocalInterfaces.h"
#include "beamora/net/Socket.h"
#include "beamora/net/SocketWait.h"

namespace base = beamora::base;
namespace net = beamora::net;

namespace {

constexpr char kProbe[4] = {'Q', 'Z', 'P', 'S'};

#define DISCOVERY_LOG(level, ...) \
  LogPrint(*owner.GetLogger(), __FILE__, __LINE__, level, __VA_ARGS__)

bool IsLocalSource(uint32_t source, const std::set<uint32_t>& broadcasts,
                   const std::set<uint32_t>& masks) {
  if (masks.empty()) return true;  // the system told us nothing: take every answer
  for (uint32_t mask : masks) {
    if (broadcasts.count(source | ~mask) != 0) return true;
  }
  return false;
}

}  // namespace

void GetLocalBroadcastAddrs(std::set<uint32_t>& broadcasts, std::set<uint32_t>& masks) {
  broadcasts.clear();
  masks.clear();
  broadcasts.insert(net::kBroadcastAddress);
  std::vector<net::LocalInterface> interfaces;
  if (net::GetLocalInterfaces(&interfaces) < 0) return;
  for (const net::LocalInterface& i : interfaces) {
    if (i.mask != 0) masks.insert(i.mask);
    broadcasts.insert(i.address | ~i.mask);
  }
}

int ReceiverDiscovery::Run(KVErrorHandler& owner, std::vector<ReceiverRecord>& records,
                           const std::atomic<bool>* stop, bool stopAtFirst, uint16_t firstPort,
                           uint16_t lastPort, int timeoutSeconds) {
  DISCOVERY_LOG(LogLevel::kDebug, "DeviceDiscover %d %hu %hu %d", stopAtFirst ? 1 : 0, firstPort,
                lastPort, timeoutSeconds);
  std::vector<net::Socket> sockets;
  std::vector<uint16_t> ports;
  // The counter is 32-bit so that lastPort 65535 still ends the loop. When firstPort > lastPort,
  // no socket is made and kErrNoBroadcastSocket follows.
  for (uint32_t p = firstPort; p <= lastPort; ++p) {
    int error = 0;
    net::Socket s = net::Socket::Create(net::SocketType::kUdp, &error);
    if (!s.valid()) {
      owner.SetError(error, nullptr, nullptr, __LINE__, __FILE__);
      return error;
    }
    // A port whose socket cannot broadcast or bind is skipped rather than failing the search.
    if (int e = s.SetBroadcast(true); e < 0) {
      DISCOVERY_LOG(LogLevel::kCrit, "DeviceDiscover setsockopt(SO_BROADCAST) failed %d", -e);
      continue;
    }
    if (int e = s.Bind({net::kAnyAddress, static_cast<uint16_t>(p)}); e < 0) {
      DISCOVERY_LOG(LogLevel::kWarn, "DeviceDiscover bind port# %hu failed %d",
                    static_cast<uint16_t>(p), -e);
      continue;
    }
    sockets.push_back(std::move(s));
    ports.push_back(static_cast<uint16_t>(p));
  }
  if (sockets.empty()) {
    const std::wstring range =
        L"[" + std::to_wstring(firstPort) + L", " + std::to_wstring(lastPort) + L"]";
    owner.SetError(kErrNoBroadcastSocket, range.c_str(), nullptr, __LINE__, __FILE__);
    return kErrNoBroadcastSocket;
  }
  // Only the first kMaxWaitSockets ports are probed and polled. ports keeps its full length, but
  // index and i never pass sockets.size().
  if (sockets.size() > net::kMaxWaitSockets) sockets.resize(net::kMaxWaitSockets);

  std::set<uint32_t> broadcasts, masks;
  GetLocalBroadcastAddrs(broadcasts, masks);
  for (uint32_t b : broadcasts) {
    DISCOVERY_LOG(LogLevel::kDebug, "DeviceDiscover candidate broadcast subnet: %s",
                  net::Ipv4ToText(b).c_str());
  }
  records.clear();
  std::set<uint32_t> answered;
  const uint64_t start = base::Clock().NowMs();
  const uint64_t limit = static_cast<uint64_t>(std::max(timeoutSeconds, 0)) * 1000;
  uint64_t lastProbe = 0;
  bool probed = false;
  size_t index = 0;
  std::vector<net::SocketWaitEntry> entries(sockets.size());

  // The bound is inclusive, so a timeout of 0 still makes one probe and one poll.
  while (base::Clock().NowMs() - start <= limit && !(stop && stop->load())) {
    const uint64_t now = base::Clock().NowMs();
    // One cycle sends to every broadcast address on a single port, and index rotates the port
    // across cycles.
    if (!probed || now - lastProbe >= kProbeIntervalMs) {
      const uint16_t port = ports[index];
      for (uint32_t b : broadcasts) {
        int sent = sockets[index].SendTo(kProbe, sizeof kProbe, {b, port});
        if (sent != static_cast<int>(sizeof kProbe)) {
          DISCOVERY_LOG(LogLevel::kWarn, "DeviceDiscover sendto failed %d %hu %d", sent, port,
                        sent < 0 ? -sent : 0);
        }
      }
      index = (index + 1) % sockets.size();
      lastProbe = now;
      probed = true;
    }

    for (size_t i = 0; i < sockets.size(); ++i) entries[i] = {sockets[i].fd(), net::kWaitRead, 0};
    // A zero wait makes this a non-blocking poll; the idle branch below supplies the pacing.
    int ready = net::WaitSockets(entries, 0);
    if (ready < 0) {
      owner.SetError(ready, nullptr, nullptr, __LINE__, __FILE__);
      return ready;
    }
    if (ready == 0) {
      PumpAllMessages();
      base::Sleep(kIdleSleepMs);
    }
    // ready is not counted down, so every entry is scanned once ready is positive.
    for (size_t i = 0; i < sockets.size() && ready > 0; ++i) {
      if (entries[i].ready == 0) continue;
      uint8_t buffer[ReceiverRecord::kSize];
      net::SocketAddress from;
      const int length = sockets[i].ReceiveFrom(buffer, sizeof buffer, &from);
      // The sockets also receive their own broadcasts; this test comes before the length check.
      if (length >= 4 && std::memcmp(buffer, kProbe, 4) == 0) continue;  // our own probe
      if (length <= 0) {
        DISCOVERY_LOG(LogLevel::kNotice, "DeviceDiscover recvfrom failed %d %d %hu", length,
                      length < 0 ? -length : 0, ports[i]);
        continue;
      }
      // ReceiveFrom reports an oversized datagram at its true length, so "exactly 128" also
      // refuses records with trailing bytes.
      const ReceiverRecord record = ReceiverRecord::FromBytes(buffer, sizeof buffer);
      if (length != static_cast<int>(ReceiverRecord::kSize) || !record.HasMagic()) {
        DISCOVERY_LOG(LogLevel::kNotice,
                      "DeviceDiscover header mismatch %d 0x%02x 0x%02x 0x%02x 0x%02x %hu", length,
                      buffer[0], length > 1 ? buffer[1] : 0, length > 2 ? buffer[2] : 0,
                      length > 3 ? buffer[3] : 0, ports[i]);
        continue;
      }
      const std::string source = net::Ipv4ToText(from.address);
      // Receivers are told apart by source address only, so one answering on several ports is
      // listed once.
      if (answered.count(from.address) != 0) {
        DISCOVERY_LOG(LogLevel::kDebug, "DeviceDiscover got duplicate IP %s %hu", source.c_str(),
                      ports[i]);
        continue;
      }
      if (!IsLocalSource(from.address, broadcasts, masks)) {
        DISCOVERY_LOG(LogLevel::kNotice, "DeviceDiscover got out of subnet IP: %s", source.c_str());
        continue;
      }
      DISCOVERY_LOG(LogLevel::kInfo, "DeviceDiscover got new IP %s %hu", source.c_str(), ports[i]);
      // The address is recorded only after the subnet test passes, so a repeated out-of-subnet
      // answer is logged each time.
      answered.insert(from.address);
      ReceiverRecord accepted = record;
      ConvertDeviceInfo(accepted);
      if (accepted.Address() != from.address) {
        // The record's own address is what the client connects to; a receiver behind a
        // translating router or with a stale setting announces another one than it sends from.
        DISCOVERY_LOG(LogLevel::kNotice, "DeviceDiscover record address %s differs from source %s",
                      net::Ipv4ToText(accepted.Address()).c_str(), source.c_str());
      }
      records.push_back(accepted);
      if (stopAtFirst) {
        owner.SetError(0, nullptr, nullptr, __LINE__, __FILE__);
        return 0;
      }
    }
    // Handling many datagrams can overrun the limit, and this check ends the search without
    // another probe.
    if (base::Clock().NowMs() - start > limit) break;
  }
  // A search that found nothing still succeeds with 0 and an empty records.
  owner.SetError(0, nullptr, nullptr, __LINE__, __FILE__);
  return 0;
}
