// The main window's side of the virtual extended screen: what the screen needs of the window.
#include "ClientErrors.h"
#include "ExtendedScreen.h"
#include "MainDlg.h"

namespace beamora::sender {

class CKVinMainDlg::ExtendedView : public ExtendedScreenHost {
 public:
  explicit ExtendedView(CKVinMainDlg& window) : w_(window) {}
  int OsCode() const override { return w_.os_code(); }
  QZSClient* Client() const override { return w_.Client(); }
  void Tell(unsigned textId) override { w_.ShowMessage(kInfoTitleId, textId); }

 private:
  CKVinMainDlg& w_;
};

void CKVinMainDlg::CreateDisplayObjects() {
  m_extendedView = std::make_unique<ExtendedView>(*this);
  m_extended = m_makeExtended(*m_extendedView);
}

}  // namespace beamora::sender
