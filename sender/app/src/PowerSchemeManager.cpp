// Power while presenting: a performance hold, a sleep inhibitor and the screen saver held off on
// current systems; the scheme table of the registry on older ones.
#include "PowerSchemeManager.h"

#include <unistd.h>

#include <algorithm>

#include "beamora/base/RegistryStore.h"
#include "beamora/base/WindowsVersion.h"
#include "beamora/dbus/Connection.h"
#include "beamora/ui/XErrors.h"

// Last: Xlib's macros (Bool, None, Status) would clash with the names above.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace {

using beamora::base::RegistryKey;
using beamora::dbus::Connection;
using beamora::dbus::Value;

// These are the logind names used for the sleep inhibitor.
constexpr char kLogind[] = "org.freedesktop.login1";
constexpr char kLogindPath[] = "/org/freedesktop/login1";
constexpr char kLogindManager[] = "org.freedesktop.login1.Manager";
// power-profiles-daemon under its current name, then its earlier one.
struct ProfilesService {
  const char* name;
  const char* path;
};
// The services are tried in this order; the first one whose Profiles property can be read is the
// only one used.
constexpr ProfilesService kProfilesServices[] = {
    {"org.freedesktop.UPower.PowerProfiles", "/org/freedesktop/UPower/PowerProfiles"},
    {"net.hadess.PowerProfiles", "/net/hadess/PowerProfiles"},
};
constexpr char kPerformance[] = "performance";
// These identify the sender to logind and to the profiles daemon.
constexpr char kWho[] = "Beamora Sender";
constexpr char kWhy[] = "A presentation is running";
constexpr char kApplicationId[] = "beamora-sender";

// This maps a service name back to its object path for the release call.
const char* ProfilesPath(const std::string& service) {
  for (const ProfilesService& s : kProfilesServices)
    if (service == s.name) return s.path;
  return "";
}

// For example, index 11 gives the policies key followed by "\11".
std::wstring SchemeKey(uint32_t index) {
  return std::wstring(PowerSchemeManager::kPoliciesKey) + L"\\" + std::to_wstring(index);
}

// The value is read in two steps: the size first, then the data. Only a string-type value is
// accepted. The size is in bytes of 16-bit units, with one extra unit for a terminator, and the
// copy stops at the first NUL. Any failure or other type gives an empty string.
std::wstring ReadString(const RegistryKey& key, const wchar_t* name) {
  uint32_t size = 0;
  uint32_t type = 0;
  if (key.QueryValue(name, &type, nullptr, &size) != 0 || type != beamora::base::kRegSz) return {};
  std::vector<char16_t> text(size / 2 + 1, 0);
  if (key.QueryValue(name, &type, text.data(), &size) != 0) return {};
  std::wstring out;
  for (size_t i = 0; i < size / 2 && text[i]; ++i) out.push_back(static_cast<wchar_t>(text[i]));
  return out;
}

bool ParseIndex(const std::wstring& text, uint32_t* index) {
  // At most 9 digits fit a uint32_t. Signs, spaces and empty text are refused.
  if (text.empty() || text.size() > 9 ||
      text.find_first_not_of(L"0123456789") != std::wstring::npos)
    return false;
  *index = static_cast<uint32_t>(std::stoul(text));
  return true;
}

}  // namespace

PowerSchemeManager::PowerSchemeManager() = default;

// Holds still in place when the manager goes away are given up here.
PowerSchemeManager::~PowerSchemeManager() { ReleaseHolds(); }

bool PowerSchemeManager::IsVistaOrLater() {
  const beamora::base::WindowsVersion v = beamora::base::GetWindowsVersion();
  // This is true only for NT major version 6 with minor version at most 2; every other system
  // takes the registry path.
  return v.platform_id == beamora::base::kVerPlatformWin32Nt && v.major == 6 && v.minor <= 2;
}

bool PowerSchemeManager::ApplySenderScheme(const std::wstring& name) {
  if (IsVistaOrLater()) {
    name_ = name;
    return HoldForPresentation();
  }
  // The active index is saved first, so RestoreScheme can go back to it. A failure before the end
  // leaves applied_ false, and a later restore then does nothing.
  savedIndex_ = GetActiveScheme();
  if (savedIndex_ == -1) return false;
  if (!EnumerateSchemes()) return false;
  name_ = name;
  const int written = WriteScheme();
  if (written < 0) return false;
  // After a successful write, scheme 0 is made active first; the sender's scheme is then found by
  // name and made active.
  if (written == 0 && !SetActiveScheme(0)) return false;
  if (!FindSenderScheme()) return false;
  if (!SetActiveScheme(static_cast<int>(senderIndex_))) return false;
  applied_ = true;
  // This enumerates again, so schemes_ lists the new scheme.
  return EnumerateSchemes();
}

bool PowerSchemeManager::RestoreScheme() {
  if (IsVistaOrLater()) {
    ReleaseHolds();
    return true;
  }
  if (!applied_) return true;  // nothing of the sender's is active: a second restore
  applied_ = false;
  // The result of going back to the saved scheme is ignored; the return value reflects only the
  // deletion.
  SetActiveScheme(savedIndex_);
  return DeleteScheme();
}

bool PowerSchemeManager::HoldForPresentation() {
  // A second call while holding does nothing and reports success.
  if (applied_) return true;
  applied_ = true;
  // The screen saver's suspension lasts as long as this X connection, which may outlive its
  // server (the session ended) without taking the process down before the exit has run.
  if (Display* dpy = XOpenDisplay(nullptr)) {
    beamora::ui::WatchXErrors(dpy);
    int event = 0, error = 0;
    if (XScreenSaverQueryExtension(dpy, &event, &error)) {
      XScreenSaverSuspend(dpy, True);
      XFlush(dpy);
      screensaver_ = dpy;
    } else {
      beamora::ui::CloseWatchedXDisplay(dpy);
    }
  }
  bus_ = std::make_unique<Connection>();
  if (Connection::OpenSystem(bus_.get()) < 0) {
    bus_.reset();
    // Without the system bus, only the screen saver's suspension can be holding.
    return screensaver_ != nullptr;
  }
  // The inhibitor ends when its descriptor closes, with this process at the latest.
  int fd = -1;
  // logind blocks idle and sleep for as long as the returned descriptor stays open in inhibitor_.
  if (bus_->CallForDescriptor(kLogind, kLogindPath, kLogindManager, "Inhibit",
                              {Value::String("idle:sleep"), Value::String(kWho),
                               Value::String(kWhy), Value::String("block")},
                              &fd) == 0)
    inhibitor_.Reset(fd);
  // The daemon drops a hold whose holder leaves the bus, so the hold lives with bus_.
  for (const ProfilesService& service : kProfilesServices) {
    Value profiles;
    if (bus_->GetProperty(service.name, service.path, service.name, "Profiles", &profiles) < 0)
      continue;
    profilesService_ = service.name;
    const bool offered =
        std::any_of(profiles.items().begin(), profiles.items().end(), [](const Value& p) {
          const Value* name = p.Find("Profile");
          return name && name->AsString() == kPerformance;
        });
    // Once a service answers, no later service is tried, whether or not it offers performance or
    // the hold works.
    if (!offered) break;  // switch nothing; the inhibitor still holds
    std::vector<Value> reply;
    if (bus_->Call(
            service.name, service.path, service.name, "HoldProfile",
            {Value::String(kPerformance), Value::String(kWhy), Value::String(kApplicationId)},
            &reply) == 0 &&
        !reply.empty()) {
      // The cookie is kept for ReleaseProfile; holding_ is set only when a reply carried it.
      cookie_ = static_cast<uint32_t>(reply[0].AsUint());
      holding_ = true;
    }
    break;
  }
  // Success means at least one of the three holds took; each one is attempted on its own.
  return holding_ || inhibitor_.valid() || screensaver_ != nullptr;
}

void PowerSchemeManager::ReleaseHolds() {
  // The profile is released over the bus before the bus is dropped. Calling again finds nothing
  // held and only resets the state.
  if (holding_ && bus_) {
    bus_->Call(profilesService_, ProfilesPath(profilesService_), profilesService_, "ReleaseProfile",
               {Value::Uint32(cookie_)}, nullptr);
  }
  holding_ = false;
  cookie_ = 0;
  bus_.reset();
  inhibitor_.Reset();
  if (screensaver_) {
    Display* dpy = static_cast<Display*>(screensaver_);
    // The screen saver is resumed before its connection is closed.
    XScreenSaverSuspend(dpy, False);
    beamora::ui::CloseWatchedXDisplay(dpy);
    screensaver_ = nullptr;
  }
  applied_ = false;
}

int PowerSchemeManager::GetActiveScheme() {
  if (IsVistaOrLater()) return 0;
  RegistryKey key;
  if (RegistryKey::Open(kPowerKey, &key) != 0) return -1;
  uint32_t index = 0;
  // -1 means the key or the value could not be read, or the value is not a plain number.
  if (!ParseIndex(ReadString(key, L"CurrentPowerPolicy"), &index)) return -1;
  return static_cast<int>(index);
}

bool PowerSchemeManager::SetActiveScheme(int index) {
  if (IsVistaOrLater()) return true;
  if (index < 0) return false;
  RegistryKey scheme;
  // The target scheme must exist. The active index is then stored as decimal text, and any store
  // error is kept in storeError_.
  if (RegistryKey::Open(SchemeKey(static_cast<uint32_t>(index)), &scheme) != 0) return false;
  RegistryKey key;
  int error = RegistryKey::Create(kPowerKey, &key);
  if (error == 0) error = key.SetString(L"CurrentPowerPolicy", std::to_wstring(index));
  if (error == 0) return true;
  storeError_ = error;
  return false;
}

bool PowerSchemeManager::EnumerateSchemes() {
  if (IsVistaOrLater()) return true;
  schemes_.clear();
  RegistryKey key;
  if (RegistryKey::Open(kPoliciesKey, &key) != 0) return false;
  std::vector<std::wstring> names;
  if (key.SubkeyNames(&names) != 0) return false;
  for (const std::wstring& n : names) {
    uint32_t index = 0;
    // Subkeys that aren't plain numbers, or that won't open, are skipped.
    if (!ParseIndex(n, &index)) continue;
    RegistryKey scheme;
    if (RegistryKey::Open(SchemeKey(index), &scheme) != 0) continue;
    schemes_.push_back({index, ReadString(scheme, L"Name")});
    // highestIndex_ only ever grows; it is never reset when the list is rebuilt.
    highestIndex_ = std::max(highestIndex_, index);
  }
  std::sort(schemes_.begin(), schemes_.end(),
            [](const PowerSchemeEntry& a, const PowerSchemeEntry& b) { return a.index < b.index; });
  return true;
}

int PowerSchemeManager::WriteScheme() {
  if (IsVistaOrLater()) return 1;
  // The new scheme goes one above the highest index, and never below 11: highest 4 gives 11, and
  // highest 14 gives 15.
  const uint32_t index = highestIndex_ + 1 > 10 ? highestIndex_ + 1 : 11;
  RegistryKey scheme;
  int error = RegistryKey::Create(SchemeKey(index), &scheme);
  if (error == 0) {
    const PowerPolicy policy;
    error = scheme.SetString(L"Name", name_);
    if (error == 0) error = scheme.SetString(L"Description", name_);
    if (error == 0)
      error = scheme.SetValue(L"Policy", beamora::base::kRegBinary, &policy, sizeof policy);
    // A scheme with a name but no policy would be found and made active: it goes again.
    RegistryKey policies;
    if (error != 0 && RegistryKey::Open(kPoliciesKey, &policies) == 0)
      policies.DeleteTree(std::to_wstring(index));
  }
  // This returns 0 on success and the negated store error on failure; the other branch returns 1.
  if (error == 0) return 0;
  storeError_ = error;
  return -error;
}

// The first scheme in index order with the sender's name is chosen; its list position and its
// index are both kept.
bool PowerSchemeManager::FindSenderScheme() {
  if (IsVistaOrLater()) return true;
  if (!EnumerateSchemes()) return false;
  for (size_t i = 0; i < schemes_.size(); ++i) {
    if (schemes_[i].name == name_) {
      senderPosition_ = i;
      senderIndex_ = schemes_[i].index;
      return true;
    }
  }
  return false;
}

bool PowerSchemeManager::DeleteScheme() {
  if (IsVistaOrLater()) return true;
  if (!EnumerateSchemes()) return false;
  RegistryKey key;
  if (RegistryKey::Open(kPoliciesKey, &key) != 0) return false;
  bool result = true;
  // Every scheme with the sender's name is deleted, but the result reflects only the last
  // deletion.
  for (const PowerSchemeEntry& e : schemes_)
    if (e.name == name_) result = key.DeleteTree(std::to_wstring(e.index)) == 0;
  EnumerateSchemes();
  return result;
}
