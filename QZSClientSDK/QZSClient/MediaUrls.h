#pragma once
// The addresses the receiver is asked to play. The receiver expects every byte of the local
// IPv4 address as three zero-padded digits: "http://%03d.%03d.%03d.%03d:%d%s" for a file
// (path as the file stream gave it) and "mmsh://%03d.%03d.%03d.%03d:%d" for the screen stream.

#include <cstdint>
#include <string>

// localAddress in host order (192.168.1.5 is 0xC0A80105).
std::string MakeHttpUrl(const std::string& streamPath, uint32_t localAddress, uint16_t port);
std::string MakeMmshUrl(uint16_t port, uint32_t localAddress);
