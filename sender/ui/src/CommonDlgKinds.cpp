#include "CommonDlgKinds.h"

#include "AccessPointList.h"
#include "ApClientKind.h"
#include "LoginForm.h"
#include "MessageKinds.h"
#include "PictureKinds.h"
#include "ProfileKinds.h"
#include "ReceiverList.h"
#include "UpdateOffer.h"
#include "WifiKeyEntry.h"

namespace beamora::sender::ui {

std::unique_ptr<CommonDlgKind> MakeCommonDlgKind(int kind, CKVCommonDlg& dialog) {
  switch (kind) {
    case 1:
    case 19:
      return std::make_unique<AccessPointList>(dialog);
    case 2:
      return std::make_unique<ReceiverList>(dialog);
    case 4:
      return std::make_unique<WifiKeyEntry>(dialog);
    case 5:
      return std::make_unique<AboutBox>(dialog);
    case 6:
      return std::make_unique<LoginForm>(dialog);
    case 7:
      return std::make_unique<ProfileEditor>(dialog);
    case 13:
      return std::make_unique<ProfileList>(dialog, false);
    case 14:
      return std::make_unique<ProfileKeyEntry>(dialog);
    case 15:
      return std::make_unique<ProfileList>(dialog, true);
    case 18:
      return std::make_unique<QuickConnect>(dialog);
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 20:
      return std::make_unique<MessageKind>(dialog);
    case 16:
      return std::make_unique<ReconnectBanner>(dialog);
    case 17:
      return std::make_unique<StartupPicture>(dialog);
    case 25:
      return std::make_unique<UpdateOffer>(dialog);
    case 21:
      return std::make_unique<ApClientKind>(dialog);
    default:
      return std::make_unique<CommonDlgKind>(dialog);
  }
}

}  // namespace beamora::sender::ui
