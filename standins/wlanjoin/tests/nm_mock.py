#!/usr/bin/python3
# NetworkManager simulated on the bus DBUS_SYSTEM_BUS_ADDRESS names: one Wi-Fi device with an
# open, a WEP and a WPA2 access point (plus a weaker twin of the WPA2 one). Prints "ready" once
# everything is on the bus and ends (with the simulation) on SIGTERM.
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
dev = mock.AddWiFiDevice('mock_WiFi', 'wlp3s0', DeviceState.ACTIVATED)
mock.AddAccessPoint(dev, 'open', 'Cafe Free', '00:11:22:33:44:01', infra, 2412, 54000, 81,
                    Sec.NM_802_11_AP_SEC_NONE)
mock.AddAccessPoint(dev, 'wep', 'Old Router', '00:11:22:33:44:02', infra, 2437, 54000, 45,
                    Sec.NM_802_11_AP_SEC_PAIR_WEP40)
mock.AddAccessPoint(dev, 'wpa2', 'Office \u00e9', '00:11:22:33:44:03', infra, 5180, 300000, 67,
                    Sec.NM_802_11_AP_SEC_KEY_MGMT_PSK | Sec.NM_802_11_AP_SEC_PAIR_CCMP)
mock.AddAccessPoint(dev, 'wpa2b', 'Office \u00e9', '00:11:22:33:44:04', infra, 2462, 300000, 20,
                    Sec.NM_802_11_AP_SEC_KEY_MGMT_PSK | Sec.NM_802_11_AP_SEC_PAIR_CCMP)
print('ready', flush=True)
while True:
    signal.pause()
