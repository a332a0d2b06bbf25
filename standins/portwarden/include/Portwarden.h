#pragma once
// Portwarden stand-in: the outside firewall library as the sender calls it.

extern "C" {
// Lets program (a full path) through the firewall. 0 on success.
int KVOpenFirewall(const wchar_t* program);
}
