/*
 * Discovers UPnP media renderers and keeps their device trees alive. An SSDP announcement reserves
 * table entries for the device's UDN and location. The description at that location is then
 * fetched and parsed into a tree of devices and services, and each service's SCPD is fetched in
 * turn. Once every SCPD has answered without error, each renderer in the tree is reported through
 * the added hook. A reference count on the tree's root decides when the tree is freed, and one
 * LifeTime timer per root handles expiry and relocation. tables_mutex_ guards the UDN, location
 * and pending tables, and cp_lock_ guards the counts and the owned roots.
 */
#include "MediaRendererCP.h"

#include "Chain.h"
#include "LifeTime.h"
#include "SsdpClient.h"
#include "UpnpNumbers.h"
#include "UpnpText.h"
#include "UpnpUri.h"
#include "WebClient.h"
#include "WebServer.h"
#include "Xml.h"
#include "beamora/base/TickClock.h"

namespace castlink {

using beamora::net::SocketAddress;

namespace {

constexpr std::string_view kRendererType = "urn:schemas-upnp-org:device:MediaRenderer:";
constexpr std::string_view kDlnaNamespace = "urn:schemas-dlna-org:device-1-0";

// Whole seconds of the tick clock, truncated: 12,999 ms gives 12.
int64_t NowSeconds() { return static_cast<int64_t>(beamora::base::Clock().NowMs() / 1000); }

// host:port of an absolute address whose host is a dotted IPv4 address (no name look-up).
bool AddressOf(std::string_view url, SocketAddress* address, std::string_view* host,
               std::string_view* path) {
  uint16_t port = 0;
  if (ParseURI(url, host, &port, path) != 0) return false;
  // Only dotted IPv4 hosts pass, since no name look-up is done; callers treat any other host as an
  // unusable address.
  const auto ip = beamora::net::Ipv4FromText(*host);
  if (!ip) return false;
  *address = {*ip, port};
  return true;
}

std::string GetRequest(std::string_view host, uint16_t port, std::string_view path) {
  return "GET " + std::string(path.empty() ? "/" : path) +
         " HTTP/1.1\r\nHost: " + std::string(host) + ":" + std::to_string(port) +
         "\r\nUser-Agent: " + std::string(kUpnpUserAgent) + "\r\n\r\n";
}

// Only direct children are searched, and a null node yields null, so look-ups can be chained
// without checks.
const XmlNode* FirstChild(const XmlNode* node, std::string_view name) {
  for (const XmlNode* child = node ? node->first_child : nullptr; child;
       child = child->next_sibling) {
    if (child->name == name) return child;
  }
  return nullptr;
}

int MaxVersionOf(const XmlNode& node) {
  for (const XmlAttribute& attribute : XmlGetAttributes(node)) {
    if (!EqualsNoCase(attribute.name, "MaxVersion")) continue;
    int64_t value = 0;
    if (ParseInt(attribute.value, &value) == 0 && value >= INT32_MIN && value <= INT32_MAX) {
      return static_cast<int>(value);
    }
  }
  // A missing MaxVersion attribute, or one that does not parse or fit in an int, gives version 1.
  return 1;
}

// Service addresses: an absolute "http:/" text as it stands, anything else below the base.
std::string ResolveRuleA(std::string_view text, const std::string& base) {
  if (text.size() > 6 && text.starts_with("http:/")) return std::string(text);
  if (text.starts_with("/")) text.remove_prefix(1);
  return base + std::string(text);
}

// Icon and presentation addresses: any "scheme://" text as it stands.
std::string ResolveRuleB(std::string_view text, const std::string& base) {
  // Unlike rule A, this keeps addresses of any scheme, such as https, unchanged.
  if (text.find("://") != std::string_view::npos) return std::string(text);
  return ResolveRuleA(text, base);
}

bool IsRendererType(std::string_view type) {
  if (!type.starts_with(kRendererType)) return false;
  uint64_t version = 0;
  // "urn:schemas-upnp-org:device:MediaRenderer:1" passes; a version of 0, or a non-number after
  // the prefix, does not.
  return ParseUnsignedInt(type.substr(kRendererType.size()), &version) == 0 && version > 0;
}

// Builds one device, and recursively its embedded devices, from a device element; unknown child
// elements are ignored. Embedded devices and services are inserted at the front, so both lists run
// in reverse document order. Of several icons, the last one read wins.
std::unique_ptr<CpDevice> ParseDeviceDescription(const XmlDocument& document,
                                                 const XmlNode& element, const std::string& base,
                                                 uint32_t max_age,
                                                 const std::string& local_address) {
  auto device = std::make_unique<CpDevice>();
  device->max_version = MaxVersionOf(element);
  device->cache_time = max_age;
  device->interface_address = local_address;
  auto text = [&](const XmlNode& node) { return std::string(XmlReadInner(document, node)); };
  for (const XmlNode* child = element.first_child; child; child = child->next_sibling) {
    const std::string_view name = child->name;
    if (name == "deviceList") {
      for (const XmlNode* sub = child->first_child; sub; sub = sub->next_sibling) {
        if (sub->name != "device") continue;
        auto embedded = ParseDeviceDescription(document, *sub, base, max_age, local_address);
        // The parent link lets RegisterDeviceUdns copy the owner's location down to embedded
        // devices.
        embedded->parent = device.get();
        device->embedded.insert(device->embedded.begin(), std::move(embedded));
      }
    } else if (name == "UDN") {
      std::string udn = text(*child);
      // UDN texts shorter than 6 characters are skipped and leave udn empty. A "uuid:" prefix is
      // removed, so "uuid:abc-1" is stored as "abc-1".
      if (udn.size() < 6) continue;
      if (udn.starts_with("uuid:")) udn.erase(0, 5);
      device->udn = std::move(udn);
    } else if (name == "deviceType") {
      device->device_type = text(*child);
    } else if (name == "friendlyName") {
      device->friendly_name = text(*child);
    } else if (name == "manufacturer") {
      device->manufacturer = text(*child);
    } else if (name == "manufacturerURL") {
      device->manufacturer_url = text(*child);
    } else if (name == "modelDescription") {
      device->model_description = text(*child);
    } else if (name == "modelName") {
      device->model_name = text(*child);
    } else if (name == "modelNumber") {
      device->model_number = text(*child);
    } else if (name == "modelURL") {
      device->model_url = text(*child);
    } else if (name == "iconList") {
      for (const XmlNode* icon = child->first_child; icon; icon = icon->next_sibling) {
        if (icon->name != "icon") continue;
        if (const XmlNode* url = FirstChild(icon, "url")) {
          device->icon_url = ResolveRuleB(XmlReadInner(document, *url), base);
        }
      }
    } else if (name == "presentationURL") {
      device->presentation_url = ResolveRuleB(XmlReadInner(document, *child), base);
    } else if (name == "X_DLNACAP" || name == "X_DLNADOC") {
      // DLNA tags count only when their prefix resolves to the DLNA namespace, which
      // ParseDescription resolves before this walk.
      if (XmlLookupNamespace(*child, child->prefix) == kDlnaNamespace) {
        device->custom_tags[std::string(kDlnaNamespace)][std::string(name)] = text(*child);
      }
    } else if (name == "serviceList") {
      for (const XmlNode* node = child->first_child; node; node = node->next_sibling) {
        if (node->name != "service") continue;
        auto service = std::make_unique<CpService>();
        service->max_version = MaxVersionOf(*node);
        service->device = device.get();
        auto field = [&](std::string_view field_name) {
          const XmlNode* found = FirstChild(node, field_name);
          return found ? text(*found) : std::string();
        };
        service->service_type = field("serviceType");
        service->service_id = field("serviceId");
        // A missing URL field gives empty text, which rule A turns into the base itself.
        service->scpd_url = ResolveRuleA(field("SCPDURL"), base);
        service->control_url = ResolveRuleA(field("controlURL"), base);
        service->event_sub_url = ResolveRuleA(field("eventSubURL"), base);
        device->services.insert(device->services.begin(), std::move(service));
      }
    }
  }
  return device;
}

}  // namespace

bool MediaRendererCP::ParseServiceDescription(std::string_view body, CpService* service) {
  XmlDocument document = XmlParse(body);
  // A document that fails to process returns false; one with no root element returns true with
  // nothing added.
  if (XmlProcessNodes(document) != 0) return false;
  const XmlNode* top = document.Root();
  if (!top) return true;
  auto text = [&](const XmlNode* node) {
    return node ? std::string(XmlReadInner(document, *node)) : std::string();
  };
  if (const XmlNode* list = FirstChild(top, "actionList")) {
    for (const XmlNode* action = list->first_child; action; action = action->next_sibling) {
      // An action without a name element is stored with an empty name.
      if (action->name == "action") service->actions.push_back(text(FirstChild(action, "name")));
    }
  }
  const XmlNode* table = FirstChild(top, "serviceStateTable");
  for (const XmlNode* node = table ? table->first_child : nullptr; node;
       node = node->next_sibling) {
    if (node->name != "stateVariable") continue;
    CpStateVariable variable;
    variable.service = service;
    variable.name = text(FirstChild(node, "name"));
    if (const XmlNode* values = FirstChild(node, "allowedValueList")) {
      for (const XmlNode* value = values->first_child; value; value = value->next_sibling) {
        if (value->name == "allowedValue") variable.allowed_values.push_back(text(value));
      }
    }
    if (const XmlNode* range = FirstChild(node, "allowedValueRange")) {
      if (const XmlNode* n = FirstChild(range, "minimum")) variable.minimum = text(n);
      if (const XmlNode* n = FirstChild(range, "maximum")) variable.maximum = text(n);
      if (const XmlNode* n = FirstChild(range, "step")) variable.step = text(n);
    }
    // Each state variable records its service and keeps its list and range values as unparsed
    // text.
    service->state_variables.push_back(std::move(variable));
  }
  return true;
}

namespace {

int CountServices(const CpDevice& device) {
  // Counts the services on the device and all its embedded devices, which is the number of SCPD
  // answers a new tree waits for.
  int count = static_cast<int>(device.services.size());
  for (const auto& embedded : device.embedded) count += CountServices(*embedded);
  return count;
}

}  // namespace

bool CpService::HasAction(std::string_view name) const {
  for (const std::string& action : actions) {
    if (action == name) return true;
  }
  return false;
}

const CpStateVariable* CpService::FindStateVariable(std::string_view name) const {
  for (const CpStateVariable& variable : state_variables) {
    if (variable.name == name) return &variable;
  }
  return nullptr;
}

MediaRendererCP* MediaRendererCP::CreateMediaRendererCP(Chain& chain, Hooks hooks, int* error,
                                                        bool ssdp) {
  // The object goes on the chain before its parts are made, so the handlers can capture it. Each
  // later part is created only while result is still 0; on failure the function returns null and
  // puts the code in *error.
  auto* cp = chain.AddToChain(std::make_unique<MediaRendererCP>(chain, std::move(hooks)));
  int result = 0;
  cp->event_server_ = WebServer::CreateWebServer(
      chain, beamora::net::kAnyAddress,
      [cp](WebServerSession& session) { cp->OnEventConnection(session); }, &result);
  if (result == 0 && ssdp) {
    cp->ssdp_client_ = SsdpClient::CreateSsdpClient(
        chain,
        [cp](std::string_view udn, bool alive, std::string_view location, uint32_t max_age,
             int kind) { cp->OnDeviceAnnouncement(udn, alive, location, max_age, kind); },
        SsdpClient::kMediaRendererTarget, &result);
  }
  if (result == 0) {
    cp->web_client_ = WebClient::CreateWebClient(chain);
    cp->control_client_ = WebClient::CreateWebClient(chain);
  }
  if (error) *error = result;
  return result == 0 ? cp : nullptr;
}

MediaRendererCP::MediaRendererCP(Chain& chain, Hooks hooks)
    : chain_(chain),
      hooks_(std::move(hooks)),
      udn_table_(false),
      location_table_(false),
      pending_table_(false),
      sid_table_(false) {}

MediaRendererCP::~MediaRendererCP() = default;

void MediaRendererCP::SendMSearch() {
  if (ssdp_client_) ssdp_client_->SendMSearch();
}

// ---------------------------------------------------------------- references

void MediaRendererCP::AddRefDevice(CpDevice* device) {
  // The count lives on the root, so a reference to any device of a tree keeps the whole tree.
  std::lock_guard lock(cp_lock_);
  ++device->Root()->reference_count;
}

void MediaRendererCP::ReleaseDevice(CpDevice* device) {
  std::unique_ptr<CpDevice> freed;
  {
    std::lock_guard lock(cp_lock_);
    CpDevice* root = device->Root();
    // Returns while others still hold the tree; a root that is not in roots_ is not freed here.
    if (--root->reference_count > 0) return;
    auto it = roots_.find(root);
    if (it == roots_.end()) return;
    freed = std::move(it->second);
    roots_.erase(it);
  }
  // The tree leaves roots_ under the lock but is cleaned up outside it, and freed deletes the tree
  // when the function returns.
  FreeDeviceTree(freed.get());
}

int MediaRendererCP::ReferenceCount(CpDevice* device) {
  std::lock_guard lock(cp_lock_);
  return device->Root()->reference_count;
}

CpService* MediaRendererCP::FindServiceByType(CpDevice* device, std::string_view urn) {
  if (!device) return nullptr;
  // The wanted version follows the last colon. A candidate matches only with the same text up to
  // that colon and a version at least as high, so asking for AVTransport:1 finds an AVTransport:2
  // service. Only the device's own services are searched, and the first match in list order wins.
  const size_t colon = urn.rfind(':');
  if (colon == std::string_view::npos) return nullptr;
  const std::string_view type = urn.substr(0, colon + 1);
  uint64_t wanted = 0;
  if (ParseUnsignedInt(urn.substr(colon + 1), &wanted) != 0) return nullptr;
  for (const auto& service : device->services) {
    const std::string_view candidate = service->service_type;
    uint64_t version = 0;
    if (candidate.starts_with(type) && candidate.rfind(':') == colon &&
        ParseUnsignedInt(candidate.substr(colon + 1), &version) == 0 && version >= wanted) {
      return service.get();
    }
  }
  return nullptr;
}

CpDevice* MediaRendererCP::FindDevice(std::string_view udn) {
  std::lock_guard lock(tables_mutex_);
  auto* entry = udn_table_.HashTreeFind(udn);
  return entry ? entry->value : nullptr;
}

// ---------------------------------------------------------------- announcements

void MediaRendererCP::OnDeviceAnnouncement(std::string_view udn, bool alive,
                                           std::string_view location, uint32_t max_age, int kind) {
  // A byebye, or an expiry passed in as one. A pending description fetch is cancelled and its
  // reserved entries are dropped, including every location mapped to this UDN; a known device
  // instead has its whole tree removed.
  if (!alive) {
    CpDevice* device = nullptr;
    {
      std::lock_guard lock(tables_mutex_);
      if (auto* pending = pending_table_.HashTreeFind(udn)) {
        web_client_->WebClientCancelRequest(pending->value);
        pending_table_.HashTreeRemove(udn);
        udn_table_.HashTreeRemove(udn);
        std::vector<std::string> locations;
        for (auto& location : location_table_) {
          if (location.value == udn) locations.push_back(location.key);
        }
        for (const std::string& location : locations) location_table_.HashTreeRemove(location);
      } else if (auto* entry = udn_table_.HashTreeFind(udn)) {
        device = entry->value;
      }
    }
    // RemoveTree takes tables_mutex_ itself, so it runs only after the lock is released.
    if (device) RemoveTree(device->Root());
    return;
  }
  if (max_age == 0) return;
  CpDevice* root = nullptr;
  {
    std::lock_guard lock(tables_mutex_);
    auto* entry = udn_table_.HashTreeFind(udn);
    // A UDN or location already in the tables means the device is known or being fetched, so only
    // the timer steps below apply.
    if (!entry && !location_table_.HashTreeFind(location)) {
      // New: fetched below, still under the lock so that a duplicate answer finds the entries.
      udn_table_.HashTreeFind(udn, true)->value = nullptr;
      location_table_.HashTreeFind(location, true)->value = std::string(udn);
    } else {
      // Only NOTIFY messages for a device whose tree is parsed go on; search answers and
      // placeholders with a null value stop here.
      if (kind != SsdpClient::kNotify || !entry || !entry->value) return;
      root = entry->value->Root();
    }
  }
  if (!root) {
    FetchDescription(udn, location, max_age);
    return;
  }
  const int64_t now = NowSeconds();
  // The same location refreshes the expiry: a max-age of 1800 rearms the timer for 1,800,000 ms.
  if (root->location == location) {
    root->last_notify_time = now;
    ArmTimer(root, max_age * 1000, &MediaRendererCP::OnDeviceExpired);
    return;
  }
  // A new location within kRelocationQuietSeconds of the last notice is ignored. Otherwise it is
  // kept, and after kRelocationMs the relocation timer removes the tree and announces the device
  // again at that location.
  if (now - root->last_notify_time <= kRelocationQuietSeconds) return;
  root->last_notify_time = now;
  root->pending_location = std::string(location);
  ArmTimer(root, kRelocationMs, &MediaRendererCP::OnLocationChangeTimer);
}

void MediaRendererCP::ArmTimer(CpDevice* root, uint32_t delay_ms,
                               void (MediaRendererCP::*handler)(CpDevice*)) {
  LifeTime& timers = chain_.lifetime();
  // Removing first leaves at most one timer per root, so a refresh or relocation replaces the
  // pending expiry. The callback holds the raw root, and RemoveTree and FreeDeviceTree both remove
  // timers keyed by the root.
  timers.LifeTimeRemove(root);
  timers.LifeTimeAdd(root, delay_ms, [this, root, handler] { (this->*handler)(root); });
}

void MediaRendererCP::OnDeviceExpired(CpDevice* root) {
  // The UDN is copied because the removal can free root along with its text.
  const std::string udn = root->udn;
  OnDeviceAnnouncement(udn, false, {}, 0, SsdpClient::kNotify);
}

void MediaRendererCP::OnLocationChangeTimer(CpDevice* root) {
  // Location, UDN and cache time are copied first because the byebye can free root. The alive call
  // then starts a fresh fetch, since the UDN and location are no longer in the tables.
  const std::string location = std::move(root->pending_location);
  root->pending_location.clear();
  const std::string udn = root->udn;
  const uint32_t cache_time = root->cache_time;
  OnDeviceAnnouncement(udn, false, {}, 0, SsdpClient::kNotify);
  OnDeviceAnnouncement(udn, true, location, cache_time, SsdpClient::kNotify);
}

// ---------------------------------------------------------------- descriptions

void MediaRendererCP::FetchDescription(std::string_view udn, std::string_view location,
                                       uint32_t max_age) {
  auto fetch = std::make_shared<Fetch>();
  fetch->max_age = max_age;
  fetch->location = std::string(location);
  fetch->udn = std::string(udn);
  SocketAddress address;
  std::string_view host, path;
  // A location without a dotted IPv4 host cannot be fetched, so the entries reserved by
  // OnDeviceAnnouncement are dropped.
  if (!AddressOf(fetch->location, &address, &host, &path)) {
    std::lock_guard lock(tables_mutex_);
    udn_table_.HashTreeRemove(udn);
    location_table_.HashTreeRemove(location);
    return;
  }
  // The lock is held until the token is in pending_table_, because OnDescriptionResponse checks
  // that token under this same lock.
  std::lock_guard lock(tables_mutex_);
  fetch->token = web_client_->WebClientPipelineRequest(
      address, GetRequest(host, address.port, path), {},
      [this, fetch](const WebResponse& response) { OnDescriptionResponse(fetch, response); },
      kFetchDeadlineMs);
  pending_table_.HashTreeFind(udn, true)->value = fetch->token;
}

void MediaRendererCP::OnDescriptionResponse(const std::shared_ptr<Fetch>& fetch,
                                            const WebResponse& response) {
  if (response.done == kDonePartial) return;
  auto forget = [&] {
    std::lock_guard lock(tables_mutex_);
    auto* entry = udn_table_.HashTreeFind(fetch->udn);
    // The UDN entry is dropped only while it is still a null placeholder, so a device already
    // registered under that UDN stays.
    if (entry && !entry->value) udn_table_.HashTreeRemove(fetch->udn);
    auto* location = location_table_.HashTreeFind(fetch->location);
    if (location && location->value == fetch->udn) location_table_.HashTreeRemove(fetch->location);
  };
  {
    std::lock_guard lock(tables_mutex_);
    auto* pending = pending_table_.HashTreeFind(fetch->udn);
    // A byebye cancelled this fetch; the entries belong to whatever came after it.
    if (!pending || pending->value != fetch->token) return;
    // The fetch is settled here: its pending token and its location reservation are dropped,
    // whatever the outcome.
    pending_table_.HashTreeRemove(fetch->udn);
    auto* location = location_table_.HashTreeFind(fetch->location);
    if (location && location->value == fetch->udn) location_table_.HashTreeRemove(fetch->location);
  }
  if (!response.header || response.header->status_code != 200 || response.body.empty() ||
      response.done != kDoneComplete) {
    forget();
    return;
  }
  // The connection's local address becomes the devices' interface address as dotted text; without
  // a connection it is 0.
  const uint32_t local = response.connection ? response.connection->local_address().address : 0;
  std::unique_ptr<CpDevice> tree =
      ParseDescription(response.body, fetch->location, fetch->max_age, local);
  if (!tree) {
    forget();
    return;
  }
  tree->cp = this;
  CpDevice* root = tree.get();
  root->reference_count = 1;  // the discovery reference
  {
    std::lock_guard lock(cp_lock_);
    // roots_ owns the tree from here on, and ReleaseDevice takes it out when the count reaches
    // zero.
    roots_[root] = std::move(tree);
  }
  RegisterDeviceUdns(root);
  forget();  // the announced UDN when the description names another one
  // Counts the SCPD answers still due. With three services and one unusable SCPD address,
  // outstanding drops to 2 and kScpdMissing is set, so the tree is removed instead of reported
  // once both answers arrive. With every address unusable, the tree is removed right here.
  root->outstanding = CountServices(*root);
  if (root->outstanding == 0) {
    ReportRenderers(root);
    return;
  }
  int failed = 0;
  FetchScpds(root, root, &failed);
  if (failed > 0) {
    root->description_error = CpDevice::kScpdMissing;
    root->outstanding -= failed;
    if (root->outstanding == 0) RemoveTree(root);
  }
}

std::unique_ptr<CpDevice> MediaRendererCP::ParseDescription(std::string_view body,
                                                            std::string_view location,
                                                            uint32_t max_age,
                                                            uint32_t local_address) {
  XmlDocument document = XmlParse(body);
  if (XmlProcessNodes(document) != 0) return nullptr;
  // Namespaces are resolved before the walk so that the DLNA tag check in ParseDeviceDescription
  // can compare them.
  XmlResolveNamespace(document);
  const XmlNode* top = document.Root();
  if (!top) return nullptr;
  std::string base;
  if (const XmlNode* url_base = FirstChild(top, "URLBase")) {
    base = std::string(XmlReadInner(document, *url_base));
    if (!base.ends_with("/")) base += "/";
  } else {
    std::string_view host, path;
    uint16_t port = 80;
    if (ParseURI(location, &host, &port, &path) != 0) return nullptr;
    base = "http://" + std::string(host) + ":" + std::to_string(port) + "/";
  }
  const XmlNode* element = FirstChild(top, "device");
  if (!element) return nullptr;
  auto root = ParseDeviceDescription(document, *element, base, max_age,
                                     beamora::net::Ipv4ToText(local_address));
  // Only the root gets the location here; RegisterDeviceUdns copies it to the embedded devices.
  root->location = std::string(location);
  return root;
}

void MediaRendererCP::RegisterDeviceUdns(CpDevice* device) {
  device->cp = this;
  // Parents run before their embedded devices, so an empty location is filled down the tree level
  // by level.
  if (device->location.empty() && device->parent) device->location = device->parent->location;
  {
    std::lock_guard lock(tables_mutex_);
    // A device without a UDN gets no table entry. One with a UDN replaces any placeholder or
    // earlier device stored under that UDN.
    if (!device->udn.empty()) udn_table_.HashTreeFind(device->udn, true)->value = device;
  }
  for (const auto& embedded : device->embedded) RegisterDeviceUdns(embedded.get());
}

void MediaRendererCP::FetchScpds(CpDevice* root, CpDevice* device, int* failed) {
  for (const auto& embedded : device->embedded) FetchScpds(root, embedded.get(), failed);
  for (const auto& owned : device->services) {
    CpService* service = owned.get();
    SocketAddress address;
    std::string_view host, path;
    if (!AddressOf(service->scpd_url, &address, &host, &path)) {
      // Unusable addresses are counted rather than requested, and the caller subtracts them from
      // outstanding.
      ++*failed;
      continue;
    }
    // Each request holds the tree, so a late answer never meets a freed one.
    AddRefDevice(root);
    web_client_->WebClientPipelineRequest(
        address, GetRequest(host, address.port, path), {},
        [this, root, service](const WebResponse& response) {
          OnScpdResponse(root, service, response);
        },
        kFetchDeadlineMs);
  }
}

void MediaRendererCP::OnScpdResponse(CpDevice* root, CpService* service,
                                     const WebResponse& response) {
  if (response.done == kDonePartial) return;
  // A removed tree gets no parsing and no decision; only the request's reference is released
  // below.
  if (!root->removed) {
    if (response.header && response.header->status_code == 200 && response.done == kDoneComplete) {
      if (!ParseServiceDescription(response.body, service))
        root->description_error = CpDevice::kScpdMalformed;
    } else {
      root->description_error = CpDevice::kScpdMissing;
    }
    if (--root->outstanding == 0) {
      if (root->description_error == 0) {
        ReportRenderers(root);
      } else if (response.reason != kReasonDeleted) {
        RemoveTree(root);
      }
    }
  }
  // Releases the reference FetchScpds took for this request; this can free the tree.
  ReleaseDevice(root);
}

void MediaRendererCP::ReportRenderers(CpDevice* root) {
  // Devices are visited root first, each embedded device before its next sibling. Each renderer
  // gets a reference, which RemoveDevice releases when it reports the removal.
  std::vector<CpDevice*> order;
  std::function<void(CpDevice*)> walk = [&](CpDevice* device) {
    order.push_back(device);
    for (const auto& embedded : device->embedded) walk(embedded.get());
  };
  walk(root);
  for (CpDevice* device : order) {
    if (!IsRendererType(device->device_type)) continue;
    device->reported = true;
    AddRefDevice(device);
    if (hooks_.deviceAddedHook) hooks_.deviceAddedHook(*device);
  }
  ArmTimer(root, root->cache_time * 1000, &MediaRendererCP::OnDeviceExpired);
}

void MediaRendererCP::RemoveTree(CpDevice* root) {
  // The removed flag makes a second call a no-op and tells late SCPD answers to stop.
  if (root->removed) return;
  AddRefDevice(root);  // the walk below must not free what it walks
  root->removed = true;
  chain_.lifetime().LifeTimeRemove(root);
  RemoveDevice(root);
  uint32_t renewals;
  {
    std::lock_guard lock(cp_lock_);
    renewals = root->renewal_references;
    root->renewal_references = 0;
  }
  // The counted renewal references, the discovery reference and the guard taken above are dropped
  // in that order. Requests still in flight hold the rest, and the last release frees the tree.
  for (uint32_t i = 0; i < renewals; ++i) ReleaseDevice(root);
  ReleaseDevice(root);  // the discovery reference
  ReleaseDevice(root);
}

void MediaRendererCP::RemoveDevice(CpDevice* device) {
  chain_.lifetime().LifeTimeRemove(device->Root());
  for (const auto& embedded : device->embedded) RemoveDevice(embedded.get());
  for (const auto& service : device->services) {
    SocketAddress address;
    std::string_view host, path;
    if (AddressOf(service->control_url, &address, &host, &path)) {
      // Requests queued to a service's control host and port are deleted on both clients.
      web_client_->WebClientDeleteRequests(host, address.port);
      control_client_->WebClientDeleteRequests(host, address.port);
    }
    chain_.lifetime().LifeTimeRemove(service.get());
  }
  // Only devices given to deviceAddedHook see deviceRemovedHook, and this also releases the
  // reference ReportRenderers took.
  if (device->reported) {
    device->reported = false;
    if (hooks_.deviceRemovedHook) hooks_.deviceRemovedHook(*device);
    ReleaseDevice(device);
  }
  std::lock_guard lock(tables_mutex_);
  auto* entry = udn_table_.HashTreeFind(device->udn);
  // Table entries are removed only while they still name this device, so entries of a newer tree
  // with the same UDN or location stay.
  if (entry && entry->value == device) udn_table_.HashTreeRemove(device->udn);
  auto* location = location_table_.HashTreeFind(device->location);
  if (location && location->value == device->udn) location_table_.HashTreeRemove(device->location);
}

void MediaRendererCP::FreeDeviceTree(CpDevice* device) {
  for (const auto& embedded : device->embedded) FreeDeviceTree(embedded.get());
  for (const auto& service : device->services) FreeService(service.get());
  // Timers keyed by the root are removed once, at the top device.
  if (!device->parent) chain_.lifetime().LifeTimeRemove(device);
}

void MediaRendererCP::FreeService(CpService* service) {
  // A service with an empty sid has nothing to clear.
  if (service->sid.empty()) return;
  chain_.lifetime().LifeTimeRemove(service);
  std::lock_guard lock(sid_mutex_);
  auto* entry = sid_table_.HashTreeFind(service->sid);
  // The sid entry is removed only while it still points at this service.
  if (entry && entry->value == service) sid_table_.HashTreeRemove(service->sid);
}

void MediaRendererCP::Destroy() {
  std::vector<CpDevice*> roots;
  {
    std::lock_guard lock(tables_mutex_);
    // Only top devices are collected, and null placeholders are skipped. RemoveTree runs after the
    // lock is released because it takes that lock itself.
    for (auto& entry : udn_table_) {
      if (entry.value && !entry.value->parent) roots.push_back(entry.value);
    }
  }
  for (CpDevice* root : roots) RemoveTree(root);
  std::lock_guard lock(tables_mutex_);
  // Clearing afterwards also drops the placeholders and pending entries of fetches still in
  // flight.
  udn_table_.Clear();
  location_table_.Clear();
  pending_table_.Clear();
}

}  // namespace castlink
