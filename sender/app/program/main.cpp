// beamora-sender: the sender program. The whole run is the application object's start-up.
#include <string>
#include <vector>

#include "MainApp.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  beamora::sender::RealStartupPlatform platform;
  beamora::sender::CKVinMainApp app(platform);
  app.InitInstance(args);
  return 0;
}
