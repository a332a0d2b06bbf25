#pragma once
// The ordered, owning list of child controls of a container control or an owner window.

#include <memory>
#include <vector>

namespace beamora::sender::ui {

class CKVin;

class CKVContainer {
 public:
  CKVContainer();
  ~CKVContainer();
  CKVContainer(const CKVContainer&) = delete;
  CKVContainer& operator=(const CKVContainer&) = delete;

  // Takes the child; returns it for the caller's further set-up.
  CKVin* AddChild(std::unique_ptr<CKVin> child);
  const std::vector<std::unique_ptr<CKVin>>& Children() const { return m_children; }
  // Destroys every child (their windows with them).
  void DeleteChildren();

 protected:
  std::vector<std::unique_ptr<CKVin>> m_children;
};

}  // namespace beamora::sender::ui
