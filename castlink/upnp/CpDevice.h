#pragma once
// The control point's device trees: a root device owns its embedded devices and its services.
// The root carries the reference count of the whole tree (MediaRendererCP::AddRefDevice and
// ReleaseDevice); the tree is freed when it drops to 0. Lists are built by prepending, so they
// hold document order reversed, and walks follow list order.
//
// Fields are written on the chain thread while the tree is built and then only read, except
// the SID, the counters and the timestamps, which the chain thread alone touches.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace castlink {

class MediaRendererCP;
struct CpDevice;
struct CpService;

struct CpStateVariable {
  CpService* service = nullptr;
  std::string name;
  std::vector<std::string> allowed_values;
  std::optional<std::string> minimum, maximum, step;
};

struct CpService {
  int max_version = 1;
  std::string service_type, service_id;
  std::string control_url, event_sub_url, scpd_url;  // absolute
  std::string sid;                                   // empty until a subscription is granted
  std::vector<std::string> actions;
  std::vector<CpStateVariable> state_variables;
  CpDevice* device = nullptr;

  bool HasAction(std::string_view name) const;
  const CpStateVariable* FindStateVariable(std::string_view name) const;
};

struct CpDevice {
  MediaRendererCP* cp = nullptr;
  std::string device_type, udn, location;
  std::optional<std::string> icon_url, presentation_url, friendly_name, manufacturer,
      manufacturer_url, model_name, model_description, model_number, model_url;
  int max_version = 1;
  // 0 none, kScpdMissing or kScpdMalformed.
  int description_error = 0;
  static constexpr int kScpdMissing = 1;
  static constexpr int kScpdMalformed = 5;
  int outstanding = 0;              // service descriptions still to arrive (root)
  int reference_count = 0;          // root only
  uint32_t renewal_references = 0;  // root: references held by armed renewal timers
  std::string interface_address;    // dotted local address the description arrived on
  uint32_t cache_time = 0;          // seconds
  void* tag = nullptr;              // the renderer layer's record
  bool reported = false;
  bool removed = false;          // root: RemoveDevice ran; late answers only give references back
  int64_t last_notify_time = 0;  // seconds
  std::string pending_location;
  // namespace URI -> (element name -> text)
  std::map<std::string, std::map<std::string, std::string>> custom_tags;
  CpDevice* parent = nullptr;
  std::vector<std::unique_ptr<CpDevice>> embedded;
  std::vector<std::unique_ptr<CpService>> services;

  CpDevice* Root() {
    CpDevice* device = this;
    while (device->parent) device = device->parent;
    return device;
  }
};

}  // namespace castlink
