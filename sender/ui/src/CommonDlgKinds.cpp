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

namespace {

using KindMaker = std::unique_ptr<CommonDlgKind> (*)(CKVCommonDlg&);

template <class Kind>
std::unique_ptr<CommonDlgKind> Make(CKVCommonDlg& dialog) {
  return std::make_unique<Kind>(dialog);
}

// The profile list serves two kinds: a list to edit, and a choice to connect with.
template <bool kChoice>
std::unique_ptr<CommonDlgKind> MakeProfileList(CKVCommonDlg& dialog) {
  return std::make_unique<ProfileList>(dialog, kChoice);
}

struct KindEntry {
  int kind;
  KindMaker make;
};

// A kind not listed here has no behaviour of its own.
constexpr KindEntry kKinds[] = {
    {1, Make<AccessPointList>},  {2, Make<ReceiverList>},     {4, Make<WifiKeyEntry>},
    {5, Make<AboutBox>},         {6, Make<LoginForm>},        {7, Make<ProfileEditor>},
    {8, Make<MessageKind>},      {9, Make<MessageKind>},      {10, Make<MessageKind>},
    {11, Make<MessageKind>},     {12, Make<MessageKind>},     {13, MakeProfileList<false>},
    {14, Make<ProfileKeyEntry>}, {15, MakeProfileList<true>}, {16, Make<ReconnectBanner>},
    {17, Make<StartupPicture>},  {18, Make<QuickConnect>},    {19, Make<AccessPointList>},
    {20, Make<MessageKind>},     {21, Make<ApClientKind>},    {25, Make<UpdateOffer>},
};

}  // namespace

std::unique_ptr<CommonDlgKind> MakeCommonDlgKind(int kind, CKVCommonDlg& dialog) {
  for (const KindEntry& entry : kKinds)
    if (entry.kind == kind) return entry.make(dialog);
  return std::make_unique<CommonDlgKind>(dialog);
}

}  // namespace beamora::sender::ui
