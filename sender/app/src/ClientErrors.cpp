#include "ClientErrors.h"

beamora::ui::UINT ClientErrorTextId(int code, bool rendererFound) {
  switch (code) {
    case -6528001:
      return 65273;  // "Cannot establish connection with the remote box. ..."
    case -6528002:
    case -6528102:
    case -6528201:
    case -6528202:
    case -6528203:
    case -6528306:
      return 65299;  // "Device disconnected."
    case -6528101:
    case -6528323:
      return 65275;  // "Remote box is busy now. Please retry later!"
    case -6528301:
      return 65272;  // "Incorrect LOGIN CODE"
    case -6528302:
      return 65400;  // "The receiver is playing another content. ..."
    case -6528303:
      return 65298;  // "Fail to stop projection."
    case -6528305:
      return 65303;  // the firewall text of the video channel
    case -6528314:
      return 65304;  // "Failed to stream the selected file. ..."
    case -6528316:
      return 65300;  // "The server is in Conference Control mode. ..."
    case -6528304:
    case -6528313:
    case -6528501:
    case -6528503:
    case -6528504:
    case -6528505:
      return rendererFound ? 65304 : 65419;
    case -6528401:
    case -6528405:
      return 65306;  // "Please install the Magnifier component first ..."
    case -6528402:
      return 65330;  // "Internal error - no start function."
    case -6528403:
      return 65331;  // "Internal error - no stop function."
    default:
      return 0;
  }
}
