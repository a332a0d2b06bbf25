// Firmware-upgrade stand-in: records every call, one line each, in the file the environment
// variable FWUPGRADE_LOG names, and writes the description file of an image (its name, size
// and SHA-256), so tests see what the sender asked and in which order. FWUPGRADE_FAIL set to
// "CreateUpgradeXml" or "UpgradeDmpBox" makes that operation fail.
#include "fwupgrade/FwUpgrade.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

constexpr char kClassId[] = "{A7A6B738-0DB4-42F0-8673-2FA250FF7E22}";
constexpr char kInterfaceId[] = "{FBF06740-0270-4308-85F0-D26175E93893}";
constexpr int32_t kFail = static_cast<int32_t>(0x80004005u);

void Record(const std::string& line) {
  const char* path = std::getenv("FWUPGRADE_LOG");
  if (path == nullptr) return;
  std::ofstream(path, std::ios::app) << line << '\n';
}

bool Failing(const char* operation) {
  const char* fail = std::getenv("FWUPGRADE_FAIL");
  return fail != nullptr && std::strcmp(fail, operation) == 0;
}

std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  char two[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

int32_t UpgradeDmpBox(FwUpgradeObject*, uintptr_t owner, const char* address,
                      const char* description, int32_t flags) {
  Record("UpgradeDmpBox " + std::to_string(owner) + " " + address + " " + description + " " +
         std::to_string(flags));
  return Failing("UpgradeDmpBox") ? kFail : 0;
}

int32_t CreateUpgradeXml(FwUpgradeObject*, const char* t1, const char* t2, const char* t3,
                         const char* t4, const char* image, const char* description) {
  Record(std::string("CreateUpgradeXml [") + t1 + "][" + t2 + "][" + t3 + "][" + t4 + "] " + image +
         " " + description);
  if (Failing("CreateUpgradeXml")) return kFail;
  std::ifstream in(image, std::ios::binary);
  if (!in) return kFail;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string name = image;
  if (const size_t slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  std::ofstream out(description, std::ios::trunc);
  out << "<appliance><image name=\"" << name << "\" size=\"" << bytes.size() << "\" sha256=\""
      << Sha256Hex(bytes) << "\"/></appliance>\n";
  return out ? 0 : kFail;
}

void Release(FwUpgradeObject* self) { delete self; }

const FwUpgradeOperations kOperations = {UpgradeDmpBox, CreateUpgradeXml, Release};

}  // namespace

extern "C" __attribute__((visibility("default"))) FwUpgradeObject* FwUpgradeCreateObject(
    const char* classId, const char* interfaceId) {
  if (std::strcmp(classId, kClassId) != 0 || std::strcmp(interfaceId, kInterfaceId) != 0)
    return nullptr;
  return new FwUpgradeObject{&kOperations};
}
