#pragma once
// Whether a network adapter still waits for its DHCP lease, as the Wi-Fi join asks after it
// joined the receiver's access point. The adapter is the interface name the Wi-Fi library
// reports as the adapter's name ("wlan0"). It waits while the interface is up without an IPv4
// address; an interface that is down waits for nothing. An unknown name counts as waiting.

// 1 pending (or no such interface), 0 not pending.
int IsDhcpPending(const char* adapterDescription);
