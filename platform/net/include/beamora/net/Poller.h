#pragma once
// A set of descriptors that several threads wait on at once, for servers whose connections are
// parked between requests and served by a pool (epoll). Each descriptor's entry carries a tag
// (the caller's pointer) and fires once per arming for reading or for the end of the peer's
// stream, so exactly one waiting thread takes it: from then on that thread owns what the tag
// points to, until it arms the entry again (Rearm), after which another thread may own it before
// Rearm returns. A stop handle (SetStop) stays ready once signalled and ends every wait, so all
// the pool's threads leave together.
//
// In edge mode (one thread per set, say) an entry never needs arming again: it fires whenever
// new input or the peer's end arrives after it was last taken, so the owner reads until it has
// seen the socket empty and then simply waits again. Rearm is not used in that mode. An edge
// entry may also be told to fire when room to send comes back (WatchRoom), for an owner that
// parks a connection whose send found the socket full instead of waiting on it.
//
// Closing a descriptor takes its entry out of the set only when no other descriptor of the same
// socket is left, in this process or another (a child between its fork and its exec holds copies
// of them all): an owner that frees what the tag points to removes the entry first.

#include <cstdint>
#include <span>

#include "beamora/base/File.h"
#include "beamora/net/SocketWait.h"

namespace beamora::net {

class WakeUp;

class Poller {
 public:
  enum class Mode { kOneShot, kEdge };

  explicit Poller(Mode mode = Mode::kOneShot);
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  // The set exists.
  bool valid() const { return set_.valid(); }
  // Readable (for poll or select) while some entry has fired and not been taken by a wait.
  int fd() const { return set_.get(); }

  // Watches the handle for good: once it is signalled every wait returns at once with a null tag
  // among its tags, and keeps doing so (the signal is never consumed here). The handle must
  // outlive the poller's waits. 0, or a negated system error number.
  int SetStop(const WakeUp& stop);
  // Adds the descriptor, armed, with its tag (not null): input already there fires it at once.
  // 0, or a negated system error number.
  int Add(int fd, void* tag);
  // Takes the descriptor out of the set: no wait reports it afterwards, not even for input that
  // arrived before. 0, or a negated system error number.
  int Remove(int fd);
  // Arms a fired entry again; tag passes to whichever thread takes it next. 0, or a negated
  // system error number (the descriptor is no longer in the set).
  int Rearm(int fd, void* tag);
  // Edge mode: whether the entry also fires when its socket has room to send again after a
  // send found it full (and at once when it already has room). The owner turns it off once it
  // has nothing more to send, so that its own waits for room are not reported to the set.
  // 0, or a negated system error number.
  int WatchRoom(int fd, void* tag, bool on);
  // Waits until entries fire or timeout_ms passes (kWaitForever: no limit) and puts their tags
  // in tags, at most tags.size(); the calling thread now owns them. Returns how many (0 on
  // time-out), or a negated system error number. Interrupted waits are retried with the time left.
  int Wait(std::span<void*> tags, uint32_t timeout_ms);

 private:
  base::UniqueFd set_;
  uint32_t armed_;
};

}  // namespace beamora::net
