/*
 * Serves the X display as an HTTP MPEG-TS stream to one receiver address. Start finds ffmpeg and
 * DISPLAY, binds the listening socket and an eventfd, and runs AcceptLoop, which gives each
 * accepted receiver connection a thread running ServeClient. The client that wins the streaming
 * flag gets Relay, which spawns ffmpeg and copies its pipe to the socket. Stop writes the eventfd
 * once and nothing reads it, so it stays readable and ends every poll in the accept, request and
 * relay loops.
 */
#include "screencast/ScreenStreamServer.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

#include "beamora/base/Process.h"

namespace screencast {
namespace {

// The request head a client may send before its stream starts; more is not a media player.
constexpr size_t kMaxRequestHead = 8192;
// A client that has not sent its request by then is dropped (a connect-only probe included).
constexpr int kRequestTimeoutMs = 5000;

// Connections of the receiver being served at once: its stream, a retry and a probe or two.
constexpr size_t kMaxClients = 4;

constexpr char kBusyResponse[] =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

constexpr char kResponseHead[] =
    "HTTP/1.1 200 OK\r\nContent-Type: video/MP2T\r\nCache-Control: no-cache\r\n"
    "Connection: close\r\n\r\n";

// Loops over partial sends; MSG_NOSIGNAL turns a vanished peer into an error instead of SIGPIPE,
// and a zero-byte send counts as failure.
bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Reads until the end of the request head; true for a GET.
bool ReadRequest(int fd, int wake) {
  std::string head;
  char chunk[1024];
  while (head.find("\r\n\r\n") == std::string::npos) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    // A timeout, a poll error or a readable wake descriptor all give false, so Stop need not wait
    // out the five seconds.
    if (::poll(fds, 2, kRequestTimeoutMs) <= 0 || fds[1].revents != 0) return false;
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    head.append(chunk, static_cast<size_t>(n));
    if (head.size() > kMaxRequestHead) return false;
  }
  // Only the method is checked; the path and headers are ignored.
  return head.compare(0, 4, "GET ") == 0;
}

}  // namespace

bool StreamSettings::FromValues(int a, int b, int c, int d, uint16_t port, uint8_t e, uint8_t f,
                                StreamSettings* out) {
  if (a < 0 || b < 0 || c < 0 || d < 0 || e > 60) return false;
  StreamSettings s;
  s.x = a;
  s.y = b;
  s.width = c;
  s.height = d;
  s.port = port;
  s.frameRate = e == 0 ? 15 : e;
  // f counts 100 kbit/s: f = 25 gives 2500, the largest f (255) gives 25500; f = 0 falls back to
  // 2000, as e = 0 falls back to 15 fps.
  s.bitRateKbit = f == 0 ? 2000 : f * 100;
  *out = s;
  return true;
}

std::vector<std::string> CaptureCommand(const std::string& ffmpegPath, const std::string& display,
                                        const StreamSettings& s) {
  std::vector<std::string> argv{ffmpegPath, "-nostdin", "-loglevel",  "error",
                                "-f",       "x11grab",  "-framerate", std::to_string(s.frameRate)};
  // The size is passed only when both edges are set. Clearing bit 0 rounds down, so 161x121
  // becomes 160x120.
  if (s.width > 0 && s.height > 0) {
    // x11grab wants even sizes for 4:2:0.
    argv.insert(argv.end(), {"-video_size",
                             std::to_string(s.width & ~1) + "x" + std::to_string(s.height & ~1)});
  }
  // The input is display plus offset, e.g. ":0+10,20" for x = 10, y = 20; -g equal to the frame
  // rate puts a keyframe every second, and the scale filter evens a size taken from the screen.
  argv.insert(argv.end(),
              {"-i", display + "+" + std::to_string(s.x) + "," + std::to_string(s.y), "-c:v",
               "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-pix_fmt", "yuv420p",
               "-vf", "scale=trunc(iw/2)*2:trunc(ih/2)*2", "-g", std::to_string(s.frameRate),
               "-b:v", std::to_string(s.bitRateKbit) + "k", "-f", "mpegts", "pipe:1"});
  return argv;
}

std::string FindFfmpeg() {
  const char* path = std::getenv("PATH");
  std::string rest = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  // The <= lets the last entry, which has no colon after it, be checked too: "/usr/bin:bin" tries
  // /usr/bin, then skips bin as relative.
  while (start <= rest.size()) {
    size_t end = rest.find(':', start);
    if (end == std::string::npos) end = rest.size();
    const std::string dir = rest.substr(start, end - start);
    if (!dir.empty() && dir[0] == '/') {
      const std::string candidate = dir + "/ffmpeg";
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return {};
}

struct ScreenStreamServer::State {
  StreamSettings settings;
  std::string ffmpeg;
  std::string display;
  int listenFd = -1;
  int wakeFd = -1;
  std::thread acceptThread;
  struct Client {
    std::thread thread;
    // Shared, so the thread's lambda holds its own reference to the flag it sets when it ends.
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
  };
  std::mutex clientsMutex;
  std::list<Client> clients;
  // Set while a capture runs: one stream at a time.
  std::atomic<bool> streaming{false};

  // Joins the threads of clients that have gone, so a long run does not pile them up.
  void ReapFinished() {
    for (auto it = clients.begin(); it != clients.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = clients.erase(it);
      } else {
        ++it;
      }
    }
  }

  void ServeClient(int fd) {
    if (ReadRequest(fd, wakeFd)) {
      bool idle = false;
      // Only one thread can move the flag from false to true, so two GETs at once still give one
      // stream and one 503.
      if (streaming.compare_exchange_strong(idle, true)) {
        Relay(fd);
        streaming = false;
      } else {
        SendAll(fd, kBusyResponse, sizeof kBusyResponse - 1);
      }
    }
    ::close(fd);
  }

  // Runs one capture and copies its output to the client until either ends or Stop.
  void Relay(int fd) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
    beamora::base::SpawnOptions options;
    options.stdin_to = beamora::base::StdioTarget::Null();
    options.stdout_to = beamora::base::StdioTarget::Fd(pipeFds[1]);
    beamora::base::Process capture =
        beamora::base::Process::Spawn(CaptureCommand(ffmpeg, display, settings), options);
    ::close(pipeFds[1]);
    if (capture.running() && SendAll(fd, kResponseHead, sizeof kResponseHead - 1)) {
      char buffer[64 * 1024];
      for (;;) {
        pollfd fds[3] = {{pipeFds[0], POLLIN, 0}, {wakeFd, POLLIN, 0}, {fd, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
          if (errno == EINTR) continue;
          break;
        }
        if (fds[1].revents != 0) break;
        // The player sends nothing more: readable means it closed.
        if (fds[2].revents != 0) break;
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        // 0 means ffmpeg closed its output; a failed send means the player went.
        if (n <= 0 || !SendAll(fd, buffer, static_cast<size_t>(n))) break;
      }
    }
    ::close(pipeFds[0]);
    // Its output has nowhere to go any more: nothing to flush.
    capture.Kill();
    // Kill comes first so Wait does not depend on ffmpeg stopping on its own; Wait then reaps it.
    capture.Wait();
  }

  void AcceptLoop() {
    for (;;) {
      pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // A readable wake descriptor means Stop; connections still queued are never accepted.
      if (fds[1].revents != 0) return;
      sockaddr_in peer{};
      socklen_t length = sizeof peer;
      const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Only IPv4 from settings.receiver passes; anything else is logged and closed before any
      // thread is made.
      if (peer.sin_family != AF_INET || ntohl(peer.sin_addr.s_addr) != settings.receiver) {
        const uint32_t a = ntohl(peer.sin_addr.s_addr);
        std::fprintf(stderr, "screencast: connection from %u.%u.%u.%u refused: not the receiver\n",
                     a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
        ::close(fd);
        continue;
      }
      std::lock_guard<std::mutex> lock(clientsMutex);
      ReapFinished();
      // Finished threads are reaped first so they do not count; at kMaxClients live connections a
      // further one is closed unanswered.
      if (clients.size() >= kMaxClients) {
        ::close(fd);
        continue;
      }
      Client& client = clients.emplace_back();
      client.thread = std::thread([this, fd, done = client.done] {
        ServeClient(fd);
        *done = true;
      });
    }
  }
};

ScreenStreamServer::ScreenStreamServer() : state_(std::make_unique<State>()) {}

ScreenStreamServer::~ScreenStreamServer() { Stop(); }

int ScreenStreamServer::Start(const StreamSettings& settings) {
  // Starting again first stops a running server, so a restart replaces it.
  Stop();
  State& s = *state_;
  const char* display = std::getenv("DISPLAY");
  s.ffmpeg = FindFfmpeg();
  if (display == nullptr || *display == '\0' || s.ffmpeg.empty()) return -ENOENT;
  s.display = display;
  s.settings = settings;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -errno;
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(settings.port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);  // the receiver fetches over the LAN
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 8) != 0) {
    const int error = -errno;
    ::close(fd);
    return error;
  }
  s.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (s.wakeFd < 0) {
    ::close(fd);
    // Any eventfd failure is reported as -EMFILE, whatever errno says.
    return -EMFILE;
  }
  s.listenFd = fd;
  // The thread holds a reference into state_, which lives as long as the server, and the
  // destructor's Stop joins it.
  s.acceptThread = std::thread([&s] { s.AcceptLoop(); });
  return 0;
}

void ScreenStreamServer::Stop() {
  State& s = *state_;
  // Joinability of the accept thread is the running flag, so Stop on a server never started, or
  // already stopped, does nothing.
  if (!s.acceptThread.joinable()) return;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(s.wakeFd, &one, sizeof one);
  // The accept thread is joined before the list is taken, so no client can be added after the
  // swap; the joins then run outside the lock.
  s.acceptThread.join();
  std::list<State::Client> clients;
  {
    std::lock_guard<std::mutex> lock(s.clientsMutex);
    clients.swap(s.clients);
  }
  for (State::Client& c : clients) c.thread.join();
  ::close(s.listenFd);
  ::close(s.wakeFd);
  s.listenFd = s.wakeFd = -1;
}

bool ScreenStreamServer::IsRunning() const { return state_->acceptThread.joinable(); }

}  // namespace screencast
