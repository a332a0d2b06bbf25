#pragma once
// Whether a newer sender is published: one short HTTP GET of the version file on the update
// server, run on a worker while the calling window thread keeps pumping, and the rules that turn
// its answer into a decision. The popup, the browser and the exit belong to the main window.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace beamora::sender {

// The name under which the update files are published.
inline constexpr char kUpdateProductKey[] = "BeamoraVideo_Lite";
// Where the update files live unless the environment variable below names another server
// (tests point it at a loopback server). Always ends in '/'.
inline constexpr char kDefaultUpdateServer[] = "https://update.beamora.net/";
inline constexpr char kUpdateServerVariable[] = "BEAMORA_UPDATE_SERVER";
// A CA certificate file (PEM) trusted for the update server in place of the system's store
// (tests name the CA of their loopback server). The server's certificate is checked either way.
inline constexpr char kUpdateCaFileVariable[] = "BEAMORA_UPDATE_CA_FILE";

// The update server in use, with a trailing '/' added when missing.
std::string UpdateServerAddress();
// "<server>winUpdate/BeamoraVideo_Lite.txt" and "<server>winUpdate/BeamoraVideo_Lite.exe".
std::string VersionFileUrl(std::string_view server);
std::string InstallerUrl(std::string_view server);

// Bounds of one fetch. The version file is one short line, so anything longer is not it.
struct UpdateFetchLimits {
  long connectTimeoutMs = 5000;  // a dead or filtered server
  long totalTimeoutMs = 10000;   // a server that accepts and then says nothing
  size_t maxBodyBytes = 256;     // a version is a dozen characters; 256 leaves room for a line end
};

// Calls curl_global_init once per process; the program calls it at start, before any worker
// exists, and every fetch calls it again (a no-op then).
void InitHttpOnce();

// The body of one GET of url, or empty on any failure: no answer in time, an HTTP error status,
// a redirect (not followed), a body over the cap, or quit set while waiting. Blocking; any
// thread. quit may be null.
std::string FetchUpdateText(const std::string& url, const UpdateFetchLimits& limits,
                            const std::atomic<bool>* quit);

// The version text a body stands for: the body with its trailing line end (CR, LF or both)
// removed when it is non-empty and holds a '.', otherwise empty.
std::string VersionFromBody(std::string_view body);

// What the check decided.
enum : int {
  kUpdateNewer = 1,       // offer the update
  kUpdateNotNewer = 0,    // show the version, change nothing
  kUpdateNoAnswer = -1,   // nothing usable came back
  kUpdateDeclined = -2,   // a newer version was offered and the user said no
  kUpdateNoBrowser = -3,  // taken, but no browser could be started for the installer
};

// The decision on a fetched version against the program's own file version: kUpdateNoAnswer
// when the text is empty or its second or fourth character is not '.', else kUpdateNewer when
// it is newer than own, else kUpdateNotNewer.
int EvaluateUpdateVersion(std::string_view version, const uint16_t (&own)[4]);

// FetchUpdateText + VersionFromBody on a worker thread while the calling thread dispatches its
// window messages (the window keeps painting); returns when the worker has ended and been
// joined. quit (may be null) ends the fetch early: the main window's quit flag.
std::string FetchVersionPumped(const std::string& url, const UpdateFetchLimits& limits,
                               const std::atomic<bool>* quit);

// The whole check on the GUI thread: fetches the version file of server (pumped), decides, and
// when the version is newer asks offer(version) whether to take it; on yes hands the installer
// address to openInstaller, which says whether a browser took it. Returns kUpdateNewer once the
// installer was handed over (the caller then ends the program), kUpdateNoBrowser when nothing
// took it (the program must stay), kUpdateNotNewer, kUpdateNoAnswer or kUpdateDeclined.
// *version (may be null) receives the fetched version, empty when none.
int CheckForUpdates(const std::string& server, const uint16_t (&own)[4],
                    const UpdateFetchLimits& limits, const std::atomic<bool>* quit,
                    const std::function<bool(const std::string& version)>& offer,
                    const std::function<bool(const std::string& url)>& openInstaller,
                    std::string* version);

}  // namespace beamora::sender
