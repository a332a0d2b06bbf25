// The profile kinds of the popup dialog: loading and saving the profile list.

#include "CKVCommonDlg.h"

namespace beamora::sender::ui {

bool CKVCommonDlg::LoadFirstProfile() {
  auto first = m_profileStore.LoadFirst();
  if (!first) return false;
  m_quickProfile = std::move(*first);
  return true;
}

int CKVCommonDlg::LoadProfiles() {
  m_profiles = m_profileStore.LoadAll();
  return static_cast<int>(m_profiles.size());
}

bool CKVCommonDlg::SaveProfiles() { return m_profileStore.Save(m_profiles); }

}  // namespace beamora::sender::ui
