#include "CKVContainer.h"

#include "CKVin.h"

namespace beamora::sender::ui {

CKVContainer::CKVContainer() = default;

CKVContainer::~CKVContainer() { DeleteChildren(); }

CKVin* CKVContainer::AddChild(std::unique_ptr<CKVin> child) {
  m_children.push_back(std::move(child));
  return m_children.back().get();
}

void CKVContainer::DeleteChildren() {
  // Last first, so a child never outlives one created after it that may point at it.
  while (!m_children.empty()) m_children.pop_back();
}

}  // namespace beamora::sender::ui
