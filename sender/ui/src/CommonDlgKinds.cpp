/*
 * Maps each popup dialog kind to the object that gives it its behaviour, through a table of
 * factory functions, and gives those objects access to the dialog's answer and selected row.
 * Several kinds share one class, and the profile list is made in two modes by a template flag.
 */
#include "CommonDlgKinds.h"

#include "AccessPointList.h"
#include "ApClientKind.h"
#include "CKVCommonDlg.h"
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

// Each instantiation is a plain function, so it fits the table's function pointer type.
template <class Kind>
std::unique_ptr<CommonDlgKind> Make(CKVCommonDlg& dialog) {
  return std::make_unique<Kind>(dialog);
}

// The profile list serves two kinds: a list to edit, and a choice to connect with.
template <bool kChoice>
std::unique_ptr<CommonDlgKind> MakeProfileList(CKVCommonDlg& dialog) {
  // kChoice true gives the choice to connect with, false the editable list.
  return std::make_unique<ProfileList>(dialog, kChoice);
}

struct KindEntry {
  DialogKind kind;
  KindMaker make;
};

// A kind not listed here has no behaviour of its own.
constexpr KindEntry kKinds[] = {
    {DialogKind::kAccessPointList, Make<AccessPointList>},
    {DialogKind::kReceiverList, Make<ReceiverList>},
    {DialogKind::kNetworkKey, Make<WifiKeyEntry>},
    {DialogKind::kAbout, Make<AboutBox>},
    {DialogKind::kLogin, Make<LoginForm>},
    {DialogKind::kProfileEditor, Make<ProfileEditor>},
    {DialogKind::kBitmapQuestion, Make<MessageKind>},
    {DialogKind::kQuestion, Make<MessageKind>},
    {DialogKind::kMessage, Make<MessageKind>},
    {DialogKind::kEmptyMessage, Make<MessageKind>},
    {DialogKind::kWideMessage, Make<MessageKind>},
    {DialogKind::kProfileList, MakeProfileList<false>},
    {DialogKind::kProfileKey, Make<ProfileKeyEntry>},
    {DialogKind::kProfileChoice, MakeProfileList<true>},
    {DialogKind::kReconnectBanner, Make<ReconnectBanner>},
    {DialogKind::kStartupPicture, Make<StartupPicture>},
    {DialogKind::kQuickConnect, Make<QuickConnect>},
    {DialogKind::kAccessPointChoice, Make<AccessPointList>},
    {DialogKind::kMessageDoNotAskAgain, Make<MessageKind>},
    {DialogKind::kApClientSettings, Make<ApClientKind>},
    {DialogKind::kSoftwareUpdate, Make<UpdateOffer>},
};

}  // namespace

std::unique_ptr<CommonDlgKind> MakeCommonDlgKind(DialogKind kind, CKVCommonDlg& dialog) {
  // A linear scan in which the first matching kind wins; an unlisted kind gets the base class with
  // no behaviour of its own.
  for (const KindEntry& entry : kKinds)
    if (entry.kind == kind) return entry.make(dialog);
  return std::make_unique<CommonDlgKind>(dialog);
}

DialogAnswer CommonDlgKind::Answer() const { return dialog_.m_answer; }

int CommonDlgKind::TakenRow() const { return dialog_.m_nSelected; }

// Writes straight into the dialog's selection, which TakenRow reads back.
void CommonDlgKind::TakeRow(int row) { dialog_.m_nSelected = row; }

}  // namespace beamora::sender::ui
