#include "beamora/desktop/OpenUrl.h"

#include "beamora/base/Process.h"
#include "beamora/base/SystemError.h"

namespace beamora::desktop {

int OpenUrl(const std::string& url) {
  if (url.empty() || url.front() == '-') return base::kErrorInvalidParameter;
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) return base::kErrorInvalidParameter;
  }
  base::SpawnOptions options;
  options.search_path = true;
  options.stdin_to = base::StdioTarget::Null();
  return -base::StartDetached({"xdg-open", url}, options);
}

}  // namespace beamora::desktop
