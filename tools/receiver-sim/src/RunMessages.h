#pragma once
// The program's own status lines around its run: why it could not start listening (which port,
// the system's text and a hint for the usual causes, so a second start says what is wrong), how
// to stop it once it runs, and that it stopped.

#include <cstdint>
#include <string>
#include <vector>

namespace beamora::sim {

// error is the negated system number a listener's Start returned; ports are the TCP ports it was
// asked for on address (dotted text). The port is found by trying each again, so the text names
// it even when the listener reports only the error. One line without a trailing newline, e.g.
// "cannot listen on 127.0.0.1 port 3268: <system text> (error -10048); is another receiver-sim
// running?".
std::string DescribeListenFailure(const std::string& address, const std::vector<uint16_t>& ports,
                                  int error);

// Printed on standard output once every listener runs: "receiver-sim: running (pid N); stop it
// with Ctrl+C or: kill N".
void PrintRunning();

// Printed on standard output when the program has stopped after SIGINT or SIGTERM.
void PrintStopped();

}  // namespace beamora::sim
