#pragma once
// One header of a request or a response.

#include <string>

namespace mediahost {

struct QHttpHeader {
  std::string name;
  std::string value;
};

}  // namespace mediahost
