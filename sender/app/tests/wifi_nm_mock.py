#!/usr/bin/python3
# NetworkManager simulated on the bus DBUS_SYSTEM_BUS_ADDRESS names for the Wi-Fi join: wlan0
# on "Home" (a saved WPA2 connection), the receiver "Beamora-1234" (WPA2, 80) and "Cafe" (open,
# 40) in sight. With "unmanaged" the device is not NetworkManager's. Prints "ready" once all is
# on the bus and ends (with the simulation) on SIGTERM.
import signal
import subprocess
import sys

import dbus
import dbusmock
from dbusmock.templates.networkmanager import (DeviceState, InfrastructureMode,
                                               NM80211ApSecurityFlags as Sec)

server, obj = dbusmock.DBusTestCase.spawn_server_template(
    'networkmanager', {}, stdout=subprocess.DEVNULL, system_bus=True)


def stop(*_):
    server.terminate()
    server.wait()
    sys.exit(0)


signal.signal(signal.SIGTERM, stop)
mock = dbus.Interface(obj, dbusmock.MOCK_IFACE)
infra = InfrastructureMode.NM_802_11_MODE_INFRA
wpa2 = Sec.NM_802_11_AP_SEC_KEY_MGMT_PSK | Sec.NM_802_11_AP_SEC_PAIR_CCMP
dev = mock.AddWiFiDevice('wifi0', 'wlan0', DeviceState.ACTIVATED)
home = mock.AddAccessPoint(dev, "home", "Home", "00:11:22:33:44:10", infra, 2437, 54000, 60,
                          Sec.NM_802_11_AP_SEC_KEY_MGMT_PSK)
mock.AddAccessPoint(dev, 'rx', 'Beamora-1234', '00:11:22:33:44:20', infra, 2412, 54000, 80, wpa2)
mock.AddAccessPoint(dev, 'cafe', 'Cafe', '00:11:22:33:44:30', infra, 2462, 54000, 40,
                    Sec.NM_802_11_AP_SEC_NONE)
conn = mock.AddWiFiConnection(dev, 'home', 'Home', '')
mock.AddActiveConnection([dev], conn, home, 'home', 2)
mock.SetGlobalConnectionState(70)
if 'unmanaged' in sys.argv[1:]:
    mock.SetProperty(dev, 'org.freedesktop.NetworkManager.Device', 'Managed', False)
print('ready', flush=True)
while True:
    signal.pause()
