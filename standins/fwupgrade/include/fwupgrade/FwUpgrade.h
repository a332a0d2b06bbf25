#pragma once
// The firmware-upgrade object's entry point and its two operations, as the sender calls them.
// The library is found by class id: libfwupgrade.so in the program's lib folder creates objects
// of the upgrade class for the upgrade interface. Texts are UTF-8; results are HRESULT-style
// (negative: failure).

#include <cstdint>

extern "C" {

struct FwUpgradeObject;

// The operations in their table order: UpgradeDmpBox first, CreateUpgradeXml right after.
struct FwUpgradeOperations {
  int32_t (*UpgradeDmpBox)(FwUpgradeObject* self, uintptr_t ownerWindow, const char* address,
                           const char* descriptionPath, int32_t flags);
  int32_t (*CreateUpgradeXml)(FwUpgradeObject* self, const char* text1, const char* text2,
                              const char* text3, const char* text4, const char* imagePath,
                              const char* descriptionPath);
  void (*Release)(FwUpgradeObject* self);
};

struct FwUpgradeObject {
  const FwUpgradeOperations* operations;
};

// Creates an object of classId for interfaceId ("{...}" texts); null for any other pair.
typedef FwUpgradeObject* FwUpgradeCreateFn(const char* classId, const char* interfaceId);
#define FWUPGRADE_CREATE_SYMBOL "FwUpgradeCreateObject"

}  // extern "C"
