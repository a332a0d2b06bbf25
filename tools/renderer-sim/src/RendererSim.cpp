/*
 * A simulated UPnP media renderer for tests: it serves a device description, service descriptions,
 * SOAP control and event subscriptions over HTTP on a kernel-chosen port at config_.address, and
 * optionally listens for SSDP on the multicast group. Start opens the sockets and launches one
 * worker thread running Run, a poll loop that accepts connections, parses requests, answers them
 * and delivers event NOTIFYs to subscribers. The test thread shares record_, script_,
 * pending_events_, release_held_ and stop_ with the worker under mutex_, and wakes the loop by
 * writing a byte into the wake_ pipe. Script queues one-shot replies that override the normal
 * answer for a key, and cv_ is notified whenever record_ gains something a WaitFor predicate may
 * be waiting on.
 */
#include "RendererSim.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>

namespace beamora::sim {

namespace {

// Each service gets an SCPD at /scpd/<name>.xml, a control URL /ctl/<name> and an event URL
// /evt/<name>; NormalAnswer and DeviceDescription both walk this list, so adding a name here
// routes it everywhere.
constexpr const char* kServices[] = {"AVTransport", "RenderingControl", "ConnectionManager"};
// The SSDP multicast group: Start joins it, and SendNotify sends announcements to it on port 1900.
constexpr const char* kGroup = "239.255.255.250";

// For example "AVTransport" becomes "urn:schemas-upnp-org:service:AVTransport:1", used as the SOAP
// response namespace and in the description.
std::string ServiceType(const std::string& service) {
  return "urn:schemas-upnp-org:service:" + service + ":1";
}

// Replaces the four characters that would break element content or a double-quoted attribute;
// apostrophes pass through. Used on SOAP argument values and to embed a whole LastChange event
// document as text.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Header names are stored lowercased so lookups such as "content-length" or "sid" match whatever
// case the client sent; the cast to unsigned char keeps tolower away from negative values.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

// The text of the first <name>...</name> element (prefixes ignored), or empty.
std::string ElementText(const std::string& body, const std::string& name) {
  const size_t open = body.find(name + ">");
  if (open == std::string::npos) return {};
  const size_t start = open + name.size() + 1;
  const size_t end = body.find("</", start);
  return end == std::string::npos ? std::string() : body.substr(start, end - start);
}

// Builds an IPv4 endpoint with the port in network byte order; the other fields stay
// zero-initialized.
sockaddr_in Address(const std::string& host, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  inet_pton(AF_INET, host.c_str(), &address.sin_addr);
  return address;
}

// Adds O_NONBLOCK while keeping the descriptor's other status flags.
void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Loops until every byte is out; on EAGAIN or EINTR it waits up to a second for writability and
// retries, while any other error or a zero return gives up and leaves the rest unsent.
// MSG_NOSIGNAL keeps a peer that has gone away from raising SIGPIPE.
void WriteAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 1000);
    } else {
      return;
    }
  }
}

}  // namespace

// One accepted HTTP connection: buffer collects received bytes until whole requests can be cut
// from it, and closed marks it for closing by the sweep at the end of Run's iteration, so the
// descriptor stays valid while other code in the same pass still refers to it.
struct RendererSim::Connection {
  int fd = -1;
  std::string buffer;
  bool closed = false;
};

RendererSim::RendererSim(RendererSimConfig config) : config_(std::move(config)) {}

// Stopping here joins the worker before the members it uses are destroyed.
RendererSim::~RendererSim() { Stop(); }

// port_ is filled in by Start, so these URLs name the real listener only after Start has
// succeeded.
std::string RendererSim::BaseUrl() const {
  return "http://" + config_.address + ":" + std::to_string(port_);
}
// Both locations return the same description in NormalAnswer.
std::string RendererSim::Location() const { return BaseUrl() + "/desc.xml"; }
std::string RendererSim::AltLocation() const { return BaseUrl() + "/alt/desc.xml"; }

bool RendererSim::Start() {
  // Binding port 0 lets the kernel pick a free port, read back with getsockname below. On any
  // failure Start returns false and leaves whatever it opened for Stop or the destructor to close.
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Address(config_.address, 0);
  if (listener_ < 0 ||
      bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 16) != 0) {
    return false;
  }
  socklen_t length = sizeof address;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  SetNonBlocking(listener_);
  // The wake pipe is non-blocking so Run's drain loop ends once it is empty.
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  // SO_REUSEADDR lets this socket share port 1900 with other listeners, IP_RECVTTL makes each
  // received datagram carry its TTL for ReadSsdp, the membership joins the group on
  // config_.address's interface, and IP_MULTICAST_IF sends outgoing announcements through that
  // same interface.
  if (ssdp_enabled_) {
    ssdp_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(ssdp_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(ssdp_, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
    sockaddr_in any = Address("0.0.0.0", 1900);
    if (bind(ssdp_, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return false;
    ip_mreq request{};
    inet_pton(AF_INET, kGroup, &request.imr_multiaddr);
    inet_pton(AF_INET, config_.address.c_str(), &request.imr_interface);
    setsockopt(ssdp_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request);
    in_addr interface {};
    inet_pton(AF_INET, config_.address.c_str(), &interface);
    setsockopt(ssdp_, IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface);
    SetNonBlocking(ssdp_);
  }
  // The thread starts last, so every descriptor it polls already exists.
  thread_ = std::thread([this] { Run(); });
  return true;
}

// stop_ is set under the lock and then a wake byte makes poll return, so the loop sees stop_ at
// the top of its next pass; the join comes before any close because the worker still uses the
// descriptors. A second call finds no joinable thread and descriptors already at -1, so it only
// clears empty maps.
void RendererSim::Stop() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    (void)!write(wake_[1], "x", 1);
    thread_.join();
  }
  for (auto& [fd, connection] : connections_) close(fd);
  connections_.clear();
  for (auto& [fd, bytes] : notify_answers_) close(fd);
  notify_answers_.clear();
  // Each descriptor is reset to -1 after closing so a later Stop, such as the destructor's, does
  // not close a number that may since have been reused.
  for (int* fd : {&listener_, &wake_[0], &wake_[1], &ssdp_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

// Replies for a key are consumed one per matching request in the order scripted. Keys are the SOAP
// action name, else the raw request path, or "SUBSCRIBE"/"RENEW" for subscription requests (see
// Handle).
void RendererSim::Script(const std::string& key, SimReply reply) {
  std::lock_guard lock(mutex_);
  script_[key].push_back(std::move(reply));
}

// Run swaps the flag back to false and writes every held answer whose connection is still open.
void RendererSim::ReleaseHeld() {
  {
    std::lock_guard lock(mutex_);
    release_held_ = true;
  }
  (void)!write(wake_[1], "x", 1);
}

// The predicate runs under mutex_ on each wakeup, so it sees record_ consistently; it returns
// false when bound passes with the predicate still false.
bool RendererSim::WaitFor(const std::function<bool(const SimRecord&)>& pred,
                          std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, bound, [&] { return pred(record_); });
}

// A copy taken under the lock, so the caller can read it while the worker keeps recording.
SimRecord RendererSim::Record() {
  std::lock_guard lock(mutex_);
  return record_;
}

// An empty path counts every request with that method.
int RendererSim::CountRequests(const std::string& method, const std::string& path) {
  std::lock_guard lock(mutex_);
  return static_cast<int>(std::count_if(
      record_.requests.begin(), record_.requests.end(), [&](const SimRequest& request) {
        return request.method == method && (path.empty() || request.path == path);
      }));
}

// A renewal is recognized by an exact "SID: " header line in the raw request text; the CRLF before
// it keeps the request line from matching.
int RendererSim::CountRenewals() {
  std::lock_guard lock(mutex_);
  return static_cast<int>(std::count_if(
      record_.requests.begin(), record_.requests.end(), [](const SimRequest& request) {
        return request.method == "SUBSCRIBE" && request.text.find("\r\nSID: ") != std::string::npos;
      }));
}

// Runs on the caller's thread and writes straight to the SSDP socket, without going through Run.
// An alive announcement carries LOCATION; a byebye leaves it out; both use the configured device
// type as NT and in the USN.
void RendererSim::SendNotify(bool alive) {
  if (ssdp_ < 0) return;
  const std::string type = config_.device_type;
  std::string text = "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n";
  text += "CACHE-CONTROL: max-age=" + std::to_string(config_.max_age) + "\r\n";
  if (alive) text += "LOCATION: " + Location() + "\r\n";
  text += "NT: " + type + "\r\nNTS: " + std::string(alive ? "ssdp:alive" : "ssdp:byebye") +
          "\r\nUSN: uuid:" + config_.udn + "::" + type + "\r\n\r\n";
  sockaddr_in group = Address(kGroup, 1900);
  sendto(ssdp_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof group);
}

// The event is only queued here; Run sends it as an escaped LastChange to every subscriber of that
// service on its next pass.
void RendererSim::SendEvent(const std::string& service, const std::string& last_change) {
  std::lock_guard lock(mutex_);
  pending_events_.push_back({service, last_change});
  (void)!write(wake_[1], "x", 1);
}

void RendererSim::Run() {
  // setns moves only this worker thread into the named network namespace. Sockets belong to the
  // namespace they were created in, so the listener and SSDP socket made in Start stay where they
  // were, while the outgoing NOTIFY connections made later from this thread are created in the new
  // one. If the file cannot be opened the thread stays where it is.
  if (!config_.netns.empty()) {
    const std::string path = "/var/run/netns/" + config_.netns;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      setns(fd, CLONE_NEWNET);
      close(fd);
    }
  }
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stop_) return;
    }
    // The poll set is rebuilt on every pass because connections and pending NOTIFY answers come
    // and go.
    std::vector<pollfd> fds;
    fds.push_back({wake_[0], POLLIN, 0});
    fds.push_back({listener_, POLLIN, 0});
    if (ssdp_ >= 0) fds.push_back({ssdp_, POLLIN, 0});
    for (auto& [fd, connection] : connections_) fds.push_back({fd, POLLIN, 0});
    for (auto& [fd, bytes] : notify_answers_) fds.push_back({fd, POLLIN, 0});
    int timeout = -1;
    const auto now = std::chrono::steady_clock::now();
    // The timeout is the time until the earliest delayed reply, or -1 (wait indefinitely) when
    // none is queued. Example: replies due in 30 ms and 5 ms give 5; one already overdue gives 0,
    // so poll returns at once.
    for (const Delayed& delayed : delayed_) {
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(delayed.due - now);
      const int ms = static_cast<int>(std::max<int64_t>(0, wait.count()));
      timeout = timeout < 0 ? ms : std::min(timeout, ms);
    }
    poll(fds.data(), fds.size(), timeout);
    char drain[64];
    // Empties every wake byte written since the last pass; the read fails once the non-blocking
    // pipe is empty.
    while (read(wake_[0], drain, sizeof drain) > 0) {
    }

    // Work posted by the test.
    std::vector<std::pair<std::string, std::string>> events;
    bool release = false;
    {
      std::lock_guard lock(mutex_);
      // Both swaps happen in one locked step, taking the posted events and resetting release_held_
      // to false.
      events.swap(pending_events_);
      std::swap(release, release_held_);
    }
    for (auto& [service, last_change] : events) {
      for (Subscriber& subscriber : subscribers_) {
        if (subscriber.service != service) continue;
        SendNotifyTo(subscriber, "<LastChange>" + Escape(last_change) + "</LastChange>");
      }
    }
    if (release) {
      // Held answers for connections that have since closed are dropped; the list is cleared
      // either way.
      for (auto& [fd, bytes] : held_) {
        if (connections_.count(fd)) WriteAll(fd, bytes);
      }
      held_.clear();
    }
    // A clock reading taken after poll, so replies that came due during the wait go out in this
    // pass.
    const auto later = std::chrono::steady_clock::now();
    // The index stays put after an erase because the next entry has shifted into place; the entry
    // is copied first since erase destroys it.
    for (size_t i = 0; i < delayed_.size();) {
      if (delayed_[i].due > later) {
        ++i;
        continue;
      }
      Delayed delayed = delayed_[i];
      delayed_.erase(delayed_.begin() + static_cast<std::ptrdiff_t>(i));
      // A delayed reply whose connection is gone is discarded.
      if (!connections_.count(delayed.fd)) continue;
      WriteAll(delayed.fd, delayed.bytes);
      if (delayed.close_after) CloseConnection(delayed.fd);
    }

    for (const pollfd& p : fds) {
      // POLLHUP and POLLERR are dispatched too, so the read sees end of file or the error and
      // marks the connection closed. The wake pipe matches no branch and is skipped.
      if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      if (p.fd == listener_) {
        Accept();
      } else if (p.fd == ssdp_) {
        ReadSsdp();
      } else if (auto it = connections_.find(p.fd); it != connections_.end()) {
        ReadConnection(*it->second);
      } else if (notify_answers_.count(p.fd)) {
        ReadNotifyAnswer(p.fd);
      }
    }
    // Closing happens only here, after all reads and writes of the pass, so a descriptor number
    // cannot be reused by a new socket while it is still referenced in this iteration.
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (it->second->closed) {
        close(it->first);
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

void RendererSim::Accept() {
  // The listener is non-blocking, so the loop accepts every pending connection and ends when
  // accept4 fails with none left; each one is counted in record_.
  for (;;) {
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    connections_[fd] = std::move(connection);
    std::lock_guard lock(mutex_);
    ++record_.connections;
  }
}

void RendererSim::CloseConnection(int fd) {
  // Only marks the connection; Run's sweep does the actual close.
  if (auto it = connections_.find(fd); it != connections_.end()) it->second->closed = true;
}

// First drains the socket into the buffer until it would block. End of file or a hard error marks
// the connection closed, but requests already buffered are still parsed below.
void RendererSim::ReadConnection(Connection& connection) {
  char buffer[8192];
  for (;;) {
    const ssize_t n = recv(connection.fd, buffer, sizeof buffer, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
      connection.closed = true;
      break;
    }
    if (n < 0) break;
    connection.buffer.append(buffer, static_cast<size_t>(n));
  }
  // Cuts as many whole requests from the front of the buffer as it holds, so pipelined requests
  // are handled in order.
  for (;;) {
    const size_t end = connection.buffer.find("\r\n\r\n");
    if (end == std::string::npos) return;
    std::istringstream lines(connection.buffer.substr(0, end));
    std::string line;
    std::getline(lines, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    SimRequest request;
    std::istringstream first(line);
    // Only the method and path are taken from the request line; the HTTP version is ignored.
    first >> request.method >> request.path;
    std::map<std::string, std::string> headers;
    // Leading spaces are stripped from each value and trailing ones kept; a repeated header keeps
    // its last value, and lines without a colon are skipped.
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      headers[Lower(line.substr(0, colon))] = value;
    }
    size_t length = 0;
    if (auto it = headers.find("content-length"); it != headers.end()) {
      length = static_cast<size_t>(std::stoul(it->second));
    }
    // Waits for the rest of the body. Example: headers ending at offset 100 with Content-Length 20
    // need 100 + 4 + 20 = 124 buffered bytes; with fewer, the partial request stays for the next
    // read.
    if (connection.buffer.size() < end + 4 + length) return;
    // text is the whole raw request and body just its payload; erasing them makes the next
    // pipelined request start at offset 0.
    request.text = connection.buffer.substr(0, end + 4 + length);
    request.body = connection.buffer.substr(end + 4, length);
    connection.buffer.erase(0, end + 4 + length);
    // A SOAPACTION of "\"urn:...:AVTransport:1#Play\"" yields the action Play: the text after '#'
    // with its closing quote dropped.
    if (auto it = headers.find("soapaction"); it != headers.end()) {
      const size_t hash = it->second.find('#');
      if (hash != std::string::npos) {
        request.action = it->second.substr(hash + 1);
        if (!request.action.empty() && request.action.back() == '"') request.action.pop_back();
      }
    }
    {
      // The request is recorded before it is answered, so a waiting test sees it even when the
      // reply is held, delayed, silent or a close.
      std::lock_guard lock(mutex_);
      record_.requests.push_back(request);
    }
    cv_.notify_all();
    Handle(connection, request, headers);
    // Requests still buffered behind one that closed the connection are left unparsed.
    if (connection.closed) return;
  }
}

void RendererSim::Handle(Connection& connection, const SimRequest& request,
                         const std::map<std::string, std::string>& headers) {
  // Example keys: a POST with action Play gives "Play"; a GET of /dev/desc.xml gives
  // "/dev/desc.xml", the raw path before any prefix is stripped; a SUBSCRIBE gives "RENEW" when it
  // carries a SID header and "SUBSCRIBE" otherwise.
  std::string key = request.action.empty() ? request.path : request.action;
  if (request.method == "SUBSCRIBE") key = headers.count("sid") ? "RENEW" : "SUBSCRIBE";
  std::optional<SimReply> scripted;
  {
    std::lock_guard lock(mutex_);
    auto it = script_.find(key);
    if (it != script_.end() && !it->second.empty()) {
      scripted = std::move(it->second.front());
      it->second.pop_front();
    }
  }
  // The delay applies to every mode that ends in Write; a held answer ignores it.
  const int delay = scripted ? scripted->delay_ms : 0;
  // Raw bytes go out verbatim and NormalAnswer never runs, so no SOAP state change or new
  // subscriber results from this request.
  if (scripted && scripted->mode == SimReply::Mode::kRaw) {
    Write(connection.fd, scripted->raw, false, delay);
    return;
  }
  // Silent sends nothing and leaves the connection open.
  if (scripted && scripted->mode == SimReply::Mode::kSilent) return;
  if (scripted && scripted->mode == SimReply::Mode::kClose) {
    connection.closed = true;
    return;
  }
  bool after_send = false;
  // The normal answer is built for all remaining modes, so its side effects, such as a SOAP state
  // change or a new subscriber, happen even when the answer is held.
  std::string answer = NormalAnswer(request, headers, &after_send);
  if (scripted && scripted->mode == SimReply::Mode::kContinue100) {
    answer = "HTTP/1.1 100 Continue\r\n\r\n" + answer;
  } else if (scripted && scripted->mode == SimReply::Mode::kHttp10) {
    // The first 8 bytes are the status line's "HTTP/1.1"; the connection closes after sending, and
    // returning here skips any initial events for a subscription.
    answer.replace(0, 8, "HTTP/1.0");
    Write(connection.fd, answer, true, delay);
    return;
  } else if (scripted && scripted->mode == SimReply::Mode::kChunked) {
    // The Content-Length line is removed and the body re-sent in 100-byte chunks, each size in hex
    // with a ";ext=1" extension. Example: a 250-byte body becomes chunks sized 64, 64 and 32
    // (hex), then the terminating "0" chunk.
    const size_t end = answer.find("\r\n\r\n");
    std::string head = answer.substr(0, end + 2);
    const std::string body = answer.substr(end + 4);
    const size_t length_at = head.find("Content-Length:");
    head.erase(length_at, head.find("\r\n", length_at) + 2 - length_at);
    head += "Transfer-Encoding: chunked\r\n\r\n";
    std::ostringstream chunked;
    for (size_t at = 0; at < body.size(); at += 100) {
      const std::string piece = body.substr(at, 100);
      chunked << std::hex << piece.size() << ";ext=1\r\n" << piece << "\r\n";
    }
    chunked << "0\r\n\r\n";
    answer = head + chunked.str();
  } else if (scripted && scripted->mode == SimReply::Mode::kHold) {
    // Stored until ReleaseHeld; returning here also skips any initial events for a subscription.
    held_.emplace_back(connection.fd, answer);
    return;
  }
  Write(connection.fd, answer, false, delay);
  if (after_send) {
    // The initial events of a subscription follow its answer.
    Subscriber& subscriber = subscribers_.back();
    SendInitialEvents(subscriber);
  }
}

void RendererSim::Write(int fd, const std::string& bytes, bool close_after, int delay_ms) {
  // Delayed replies are queued for Run, which writes them once due and closes afterwards if asked.
  if (delay_ms > 0) {
    delayed_.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms), fd,
                        bytes, close_after});
    return;
  }
  WriteAll(fd, bytes);
  if (close_after) CloseConnection(fd);
}

std::string RendererSim::Answer(int status, const std::string& reason,
                                const std::string& content_type, const std::string& body,
                                const std::string& extra_headers) {
  // Content-Length is always sent, 0 for an empty body; extra_headers must end each of its lines
  // with CRLF.
  std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  if (!content_type.empty()) answer += "Content-Type: " + content_type + "\r\n";
  answer += extra_headers;
  answer += "Server: Linux/6 UPnP/1.0 RendererSim/1.0\r\n";
  answer += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return answer;
}

std::string RendererSim::NormalAnswer(const SimRequest& request,
                                      const std::map<std::string, std::string>& headers,
                                      bool* after_send) {
  // One "/dev" and one "/sub" prefix are stripped in that order, so "/dev/desc.xml" and
  // "/sub/ctl/AVTransport" reach the same handlers as their plain paths; the "/sub" form is what
  // the embedded device's URLs use.
  std::string path = request.path;
  if (path.starts_with("/dev/")) path.erase(0, 4);
  if (path.starts_with("/sub/")) path.erase(0, 4);
  // HEAD gets exactly the same answer as GET.
  if (request.method == "GET" || request.method == "HEAD") {
    if (path == "/desc.xml" || path == "/alt/desc.xml") {
      return Answer(200, "OK", "text/xml; charset=\"utf-8\"", DeviceDescription());
    }
    for (const char* service : kServices) {
      if (path == "/scpd/" + std::string(service) + ".xml") {
        return Answer(200, "OK", "text/xml; charset=\"utf-8\"", Scpd(service));
      }
    }
    return Answer(404, "Not Found", "", "");
  }
  if (request.method == "POST") {
    for (const char* service : kServices) {
      if (path == "/ctl/" + std::string(service)) {
        return SoapFor(service, request.action, request.body);
      }
    }
    return Answer(404, "Not Found", "", "");
  }
  // With a SID header this is a renewal: a known SID gets 200 echoing it, an unknown one 412. A
  // new subscription needs both CALLBACK and NT headers, otherwise 412.
  if (request.method == "SUBSCRIBE") {
    std::string service;
    for (const char* name : kServices) {
      if (path == "/evt/" + std::string(name)) service = name;
    }
    if (service.empty()) return Answer(404, "Not Found", "", "");
    // The TIMEOUT header is sent only when one is configured.
    const std::string timeout =
        config_.timeout_header.empty() ? "" : "TIMEOUT: " + config_.timeout_header + "\r\n";
    if (auto sid = headers.find("sid"); sid != headers.end()) {
      for (const Subscriber& subscriber : subscribers_) {
        if (subscriber.sid == sid->second) {
          return Answer(200, "OK", "", "", "SID: " + subscriber.sid + "\r\n" + timeout);
        }
      }
      return Answer(412, "Precondition Failed", "", "");
    }
    auto callback = headers.find("callback");
    if (callback == headers.end() || headers.count("nt") == 0) {
      return Answer(412, "Precondition Failed", "", "");
    }
    // <http://host:port/path>
    std::string url = callback->second;
    url = url.substr(1, url.find('>') - 1);
    url.erase(0, 7);
    Subscriber subscriber;
    subscriber.service = service;
    const size_t slash = url.find('/');
    const std::string host_port = url.substr(0, slash);
    subscriber.callback_path = slash == std::string::npos ? "/" : url.substr(slash);
    const size_t colon = host_port.find(':');
    subscriber.callback_host = host_port.substr(0, colon);
    subscriber.callback_port = colon == std::string::npos
                                   ? 80
                                   : static_cast<uint16_t>(std::stoi(host_port.substr(colon + 1)));
    // Each new subscription takes the next number from next_sid_, so SIDs are unique within one
    // simulator.
    subscriber.sid = "uuid:sim-sid-" + std::to_string(next_sid_++);
    subscribers_.push_back(subscriber);
    {
      std::lock_guard lock(mutex_);
      ++record_.subscriptions;
    }
    cv_.notify_all();
    // The initial events go out before the SUBSCRIBE answer when notify_before_subscribe_answer is
    // set, otherwise after_send asks Handle to send them after it; with send_initial_events off
    // there are none.
    if (config_.notify_before_subscribe_answer && config_.send_initial_events) {
      SendInitialEvents(subscribers_.back());
    } else if (config_.send_initial_events) {
      *after_send = true;
    }
    return Answer(200, "OK", "", "", "SID: " + subscriber.sid + "\r\n" + timeout);
  }
  // Any other method gets 501.
  return Answer(501, "Not Implemented", "", "");
}

// The arguments end up inside a <u:ActionResponse> element in the given service type's namespace.
std::string RendererSim::SoapAnswer(const std::string& service_type, const std::string& action,
                                    const std::string& arguments) {
  return "<?xml version=\"1.0\"?>\n<s:Envelope "
         "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
         action + "Response xmlns:u=\"" + service_type + "\">" + arguments + "</u:" + action +
         "Response></s:Body></s:Envelope>";
}

std::string RendererSim::SoapFor(const std::string& service, const std::string& action,
                                 const std::string& body) {
  // The lock is held throughout because the getters read, and the setters change, record_'s uri,
  // transport_state, volume and mute. The service only sets the response namespace; an action is
  // not checked against the control URL it arrived on.
  std::lock_guard lock(mutex_);
  std::string arguments;
  auto add = [&](const std::string& name, const std::string& value) {
    arguments += "<" + name + ">" + Escape(value) + "</" + name + ">";
  };
  if (action == "GetDeviceCapabilities") {
    add("PlayMedia", "NETWORK,HDD");
    add("RecMedia", "NOT_IMPLEMENTED");
    add("RecQualityModes", "NOT_IMPLEMENTED");
  } else if (action == "GetMediaInfo") {
    // NrTracks becomes 1 once a URI has been set.
    add("NrTracks", record_.uri.empty() ? "0" : "1");
    add("MediaDuration", "00:01:00");
    add("CurrentURI", record_.uri);
    add("CurrentURIMetaData", "");
    add("NextURI", "");
    add("NextURIMetaData", "");
    add("PlayMedium", "NETWORK");
    add("RecordMedium", "NOT_IMPLEMENTED");
    add("WriteStatus", "NOT_IMPLEMENTED");
  } else if (action == "GetPositionInfo") {
    add("Track", "1");
    add("TrackDuration", "00:01:00");
    add("TrackMetaData", "");
    add("TrackURI", record_.uri);
    add("RelTime", "00:00:05");
    add("AbsTime", "00:00:05");
    add("RelCount", "5");
    add("AbsCount", "-1");
  } else if (action == "GetTransportInfo") {
    add("CurrentTransportState", record_.transport_state);
    add("CurrentTransportStatus", "OK");
    add("CurrentSpeed", "1");
  } else if (action == "GetTransportSettings") {
    add("PlayMode", "NORMAL");
    add("RecQualityMode", "NOT_IMPLEMENTED");
  } else if (action == "SetAVTransportURI") {
    // Stores the CurrentURI element's text and puts the transport into STOPPED.
    record_.uri = ElementText(body, "CurrentURI");
    record_.transport_state = "STOPPED";
  } else if (action == "Play") {
    record_.transport_state = "PLAYING";
  } else if (action == "Pause") {
    record_.transport_state = "PAUSED_PLAYBACK";
  } else if (action == "Stop") {
    record_.transport_state = "STOPPED";
  } else if (action == "Seek") {
  } else if (action == "GetCurrentConnectionIDs") {
    add("ConnectionIDs", "0");
  } else if (action == "GetCurrentConnectionInfo") {
    add("RcsID", "0");
    add("AVTransportID", "0");
    add("ProtocolInfo", "");
    add("PeerConnectionManager", "");
    add("PeerConnectionID", "-1");
    add("Direction", "Input");
    add("Status", "OK");
  } else if (action == "GetProtocolInfo") {
    add("Source", "");
    add("Sink", "http-get:*:video/mp4:*,http-get:*:audio/mpeg:*");
  } else if (action == "GetVolume") {
    add("CurrentVolume", record_.volume);
  } else if (action == "GetMute") {
    add("CurrentMute", record_.mute);
  } else if (action == "SetVolume") {
    record_.volume = ElementText(body, "DesiredVolume");
  } else if (action == "SetMute") {
    record_.mute = ElementText(body, "DesiredMute");
  } else {
    // Unknown actions get a 500 carrying a SOAP client fault.
    return Answer(500, "Internal Server Error", "text/xml; charset=\"utf-8\"",
                  "<?xml version=\"1.0\"?><s:Envelope "
                  "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><s:Fault>"
                  "<faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring>"
                  "</s:Fault></s:Body></s:Envelope>");
  }
  // Waiters are notified so a test can wait for a state change made by a setter.
  cv_.notify_all();
  return Answer(200, "OK", "text/xml; charset=\"utf-8\"",
                SoapAnswer(ServiceType(service), action, arguments), "EXT:\r\n");
}

std::string RendererSim::DeviceDescription() const {
  // absolute_urls wins over relative_urls. Example with prefix "/sub" and path "/ctl/AVTransport":
  // absolute gives BaseUrl() + "/sub/ctl/AVTransport", relative gives "sub/ctl/AVTransport", and
  // otherwise it stays "/sub/ctl/AVTransport".
  auto url = [&](const std::string& prefix, const std::string& path) {
    const std::string full = prefix + path;
    if (config_.absolute_urls) return BaseUrl() + full;
    return config_.relative_urls ? full.substr(1) : full;
  };
  auto services = [&](const std::string& prefix) {
    std::string list = "<serviceList>";
    for (const char* service : kServices) {
      list += "<service><serviceType>" + ServiceType(service) + "</serviceType>";
      list += "<serviceId>urn:upnp-org:serviceId:" + std::string(service) + "</serviceId>";
      list += "<SCPDURL>" + url(prefix, "/scpd/" + std::string(service) + ".xml") + "</SCPDURL>";
      list += "<controlURL>" + url(prefix, "/ctl/" + std::string(service)) + "</controlURL>";
      list += "<eventSubURL>" + url(prefix, "/evt/" + std::string(service)) + "</eventSubURL>";
      list += "</service>";
    }
    return list + "</serviceList>";
  };
  std::string text =
      "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\" "
      "xmlns:dlna=\"urn:schemas-dlna-org:device-1-0\">"
      "<specVersion><major>1</major><minor>0</minor></specVersion>";
  if (!config_.url_base.empty()) {
    std::string base = config_.url_base;
    // Only the first "{base}" (6 characters) is replaced with BaseUrl().
    if (const size_t at = base.find("{base}"); at != std::string::npos) {
      base.replace(at, 6, BaseUrl());
    }
    text += "<URLBase>" + base + "</URLBase>";
  }
  // Configured names go into the XML as they are, without escaping.
  text += "<device><deviceType>" + config_.device_type + "</deviceType>";
  text += "<friendlyName>" + config_.friendly_name + "</friendlyName>";
  text += "<manufacturer>Beamora tests</manufacturer><modelName>RendererSim</modelName>";
  text += "<dlna:X_DLNADOC>DMR-1.50</dlna:X_DLNADOC>";
  text += "<UDN>uuid:" + config_.udn + "</UDN>";
  // No route serves /icon.png, so a GET for it gets the 404 answer.
  text += "<iconList><icon><mimetype>image/png</mimetype><url>/icon.png</url></icon></iconList>";
  text += services("");
  // The embedded device repeats the device type, adds "-sub" to the UDN and lists its services
  // under "/sub", which NormalAnswer strips back to the same handlers.
  if (config_.embedded_renderer) {
    text += "<deviceList><device><deviceType>" + config_.device_type + "</deviceType>";
    text += "<friendlyName>" + config_.friendly_name + " (sub)</friendlyName>";
    text += "<UDN>uuid:" + config_.udn + "-sub</UDN>" + services("/sub") + "</device></deviceList>";
  }
  text += "</device></root>";
  return text;
}

// Actions are listed by name only, without argument lists, and every state variable is marked
// sendEvents="no". Any service name other than the first two gets the third branch.
std::string RendererSim::Scpd(const std::string& service) const {
  std::vector<std::string> actions;
  std::string variables;
  auto variable = [&](const std::string& name, const std::string& type,
                      const std::vector<std::string>& allowed, const std::string& range = {}) {
    variables += "<stateVariable sendEvents=\"no\"><name>" + name + "</name><dataType>" + type +
                 "</dataType>";
    if (!allowed.empty()) {
      variables += "<allowedValueList>";
      for (const std::string& value : allowed) {
        variables += "<allowedValue>" + value + "</allowedValue>";
      }
      variables += "</allowedValueList>";
    }
    variables += range + "</stateVariable>";
  };
  if (service == "AVTransport") {
    actions = {"GetDeviceCapabilities",
               "GetMediaInfo",
               "GetPositionInfo",
               "GetTransportInfo",
               "GetTransportSettings",
               "Pause",
               "Play",
               "Seek",
               "SetAVTransportURI",
               "Stop"};
    variable("TransportState", "string",
             {"STOPPED", "PLAYING", "PAUSED_PLAYBACK", "TRANSITIONING", "NO_MEDIA_PRESENT"});
    variable("TransportStatus", "string", {"OK", "ERROR_OCCURRED"});
    variable("PlaybackStorageMedium", "string", {"NETWORK", "HDD"});
    variable("RecordStorageMedium", "string", {"NOT_IMPLEMENTED"});
    variable("CurrentPlayMode", "string", {"NORMAL", "REPEAT_ALL"});
    variable("LastChange", "string", {});
  } else if (service == "RenderingControl") {
    actions = {"GetMute", "GetVolume", "SetMute", "SetVolume"};
    variable("Volume", "ui2", {},
             "<allowedValueRange><minimum>0</minimum><maximum>100</maximum><step>1</step>"
             "</allowedValueRange>");
    variable("Mute", "boolean", {});
    variable("A_ARG_TYPE_Channel", "string", {"Master"});
    variable("LastChange", "string", {});
  } else {
    actions = {"GetCurrentConnectionIDs", "GetCurrentConnectionInfo", "GetProtocolInfo"};
    variable("SourceProtocolInfo", "string", {});
    variable("SinkProtocolInfo", "string", {});
    variable("CurrentConnectionIDs", "string", {});
  }
  std::string text =
      "<?xml version=\"1.0\"?>\n<scpd xmlns=\"urn:schemas-upnp-org:service-1-0\">"
      "<specVersion><major>1</major><minor>0</minor></specVersion><actionList>";
  for (const std::string& action : actions) {
    text += "<action><name>" + action + "</name></action>";
  }
  return text + "</actionList><serviceStateTable>" + variables + "</serviceStateTable></scpd>";
}

// The subscriber is looked up again by SID to get a mutable entry whose SEQ can advance. The event
// reports the current transport state or volume, read under the lock.
void RendererSim::SendInitialEvents(const Subscriber& subscriber) {
  Subscriber& target = *std::find_if(subscribers_.begin(), subscribers_.end(),
                                     [&](const Subscriber& s) { return s.sid == subscriber.sid; });
  std::string properties;
  if (target.service == "AVTransport") {
    std::string state;
    {
      std::lock_guard lock(mutex_);
      state = record_.transport_state;
    }
    properties = "<LastChange>" +
                 Escape(
                     "<Event xmlns=\"urn:schemas-upnp-org:metadata-1-0/AVT/\"><InstanceID "
                     "val=\"0\"><TransportState val=\"" +
                     state + "\"/></InstanceID></Event>") +
                 "</LastChange>";
  } else if (target.service == "RenderingControl") {
    std::string volume;
    {
      std::lock_guard lock(mutex_);
      volume = record_.volume;
    }
    properties = "<LastChange>" +
                 Escape(
                     "<Event xmlns=\"urn:schemas-upnp-org:metadata-1-0/RCS/\"><InstanceID "
                     "val=\"0\"><Volume channel=\"Master\" val=\"" +
                     volume + "\"/></InstanceID></Event>") +
                 "</LastChange>";
  } else {
    // The third service sends its variables as separate properties rather than inside a
    // LastChange.
    properties =
        "<SourceProtocolInfo></SourceProtocolInfo><SinkProtocolInfo>http-get:*:video/"
        "mp4:*</SinkProtocolInfo><CurrentConnectionIDs>0</CurrentConnectionIDs>";
  }
  SendNotifyTo(target, properties);
}

// SEQ is post-incremented, so a subscriber's first NOTIFY carries 0 and each later one the next
// number.
void RendererSim::SendNotifyTo(Subscriber& subscriber, const std::string& property_xml) {
  std::string body =
      "<?xml version=\"1.0\"?><e:propertyset "
      "xmlns:e=\"urn:schemas-upnp-org:event-1-0\"><e:property>" +
      property_xml + "</e:property></e:propertyset>";
  std::string text = "NOTIFY " + subscriber.callback_path +
                     " HTTP/1.1\r\nHOST: " + subscriber.callback_host + ":" +
                     std::to_string(subscriber.callback_port) +
                     "\r\nCONTENT-TYPE: text/xml; charset=\"utf-8\"\r\nNT: upnp:event\r\n"
                     "NTS: upnp:propchange\r\nSID: " +
                     subscriber.sid + "\r\nSEQ: " + std::to_string(subscriber.seq++) +
                     "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  // The connect is blocking and runs on the worker thread, so the loop waits for it. A failed
  // connect is recorded at once as status -1 with the subscriber's SID.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to = Address(subscriber.callback_host, subscriber.callback_port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    std::lock_guard lock(mutex_);
    record_.notify_statuses.push_back(-1);
    record_.notify_sids.push_back(subscriber.sid);
    cv_.notify_all();
    return;
  }
  // The answer is read later by ReadNotifyAnswer; the map entry starts with the SID and a newline
  // so the SID can be recovered alongside the answer bytes.
  SetNonBlocking(fd);
  WriteAll(fd, text);
  notify_answers_[fd] = subscriber.sid + "\n";
}

// Reads everything available; ended is set on end of file or an error other than EAGAIN.
void RendererSim::ReadNotifyAnswer(int fd) {
  std::string& bytes = notify_answers_[fd];
  char buffer[1024];
  ssize_t n;
  bool ended = false;
  while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) bytes.append(buffer, static_cast<size_t>(n));
  if (n == 0 || (n < 0 && errno != EAGAIN)) ended = true;
  const size_t sid_end = bytes.find('\n');
  const std::string answer = bytes.substr(sid_end + 1);
  // Interim answers are skipped; the first final status line decides.
  size_t at = 0;
  int status = -2;
  while (at < answer.size()) {
    const size_t end = answer.find("\r\n\r\n", at);
    if (end == std::string::npos) break;
    const int code = std::atoi(answer.substr(at + 9, 3).c_str());
    at = end + 4;
    if (code >= 200) {
      status = code;
      break;
    }
  }
  // With no final status yet and the connection still open, it waits for more bytes; if it ended
  // without one, -1 is recorded.
  if (status == -2 && !ended) return;
  {
    std::lock_guard lock(mutex_);
    record_.notify_statuses.push_back(status == -2 ? -1 : status);
    record_.notify_sids.push_back(bytes.substr(0, sid_end));
  }
  cv_.notify_all();
  close(fd);
  notify_answers_.erase(fd);
}

// recvmsg is used so the TTL arrives as a control message (enabled by IP_RECVTTL in Start); ttl
// stays -1 when none is present. Every datagram is recorded, not just searches.
void RendererSim::ReadSsdp() {
  for (;;) {
    char buffer[4096];
    char control[256];
    sockaddr_in from{};
    iovec io{buffer, sizeof buffer};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(ssdp_, &message, MSG_DONTWAIT);
    if (n < 0) return;
    int ttl = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) {
        std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
      }
    }
    const std::string text(buffer, static_cast<size_t>(n));
    {
      std::lock_guard lock(mutex_);
      record_.ssdp_received.push_back(text);
      record_.ssdp_ttls.push_back(ttl);
    }
    cv_.notify_all();
    // Only an M-SEARCH whose text names a MediaRenderer device type is answered. The reply goes by
    // unicast to the sender and always states the configured device type as ST, whatever the
    // search asked for.
    if (!text.starts_with("M-SEARCH") ||
        text.find("urn:schemas-upnp-org:device:MediaRenderer:") == std::string::npos) {
      continue;
    }
    const std::string answer =
        "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=" + std::to_string(config_.max_age) +
        "\r\nEXT:\r\nLOCATION: " + Location() +
        "\r\nSERVER: Linux/6 UPnP/1.0 RendererSim/1.0\r\nST: " + config_.device_type +
        "\r\nUSN: uuid:" + config_.udn + "::" + config_.device_type + "\r\n\r\n";
    sendto(ssdp_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
  }
}

}  // namespace beamora::sim
