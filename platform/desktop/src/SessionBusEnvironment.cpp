/*
 * Probes the session bus with a throwaway connection; the no-bus entries are returned only when
 * that fails.
 */
#include "SessionBusEnvironment.h"

#include "beamora/dbus/Connection.h"

namespace beamora::desktop {

std::vector<std::string> SessionBusEnvironment() {
  dbus::Connection bus;
  if (dbus::Connection::OpenSession(&bus) >= 0) return {};
  return {"DBUS_SESSION_BUS_ADDRESS=disabled:", "NO_AT_BRIDGE=1", "GSETTINGS_BACKEND=memory"};
}

}  // namespace beamora::desktop
