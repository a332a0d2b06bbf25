#pragma once
// The serving side of the cross-process window registry (internal; the fuzz target feeds it).

#include <sys/types.h>

#include <cstddef>
#include <vector>

namespace beamora::ui::detail {

// Answers one request packet of the process sender; the reply to send back.
std::vector<char> ServeRegistryRequest(const char* data, size_t size, pid_t sender);

}  // namespace beamora::ui::detail
