#pragma once
// The owner of last resort for the SDK's threads: a thread that must end its own owner (a close
// notice whose hook destroys the channel, a handler that stops the channel it runs for, a
// keep-alive thread that closes its own connection) cannot join itself. Its thread object is
// handed over here instead and joined as soon as the thread has returned, by the reaper's own
// thread; no SDK thread is ever detached.
//
// A thread handed over must not touch its former owner any more: it only returns.

#include <boost/thread/thread.hpp>
#include <cstddef>
#include <memory>

namespace ThreadReaper {

// Takes the thread object and joins it on the reaper thread (started at the first hand-over).
// Null is ignored. Any thread may call it, the handed-over thread included.
void Adopt(std::unique_ptr<boost::thread> thread);

// Threads handed over and not joined yet (tests wait for 0 to see them joined).
size_t Pending();

// Joins the thread object, or hands it over when the caller is that very thread.
void JoinOrAdopt(std::unique_ptr<boost::thread> thread);

}  // namespace ThreadReaper
