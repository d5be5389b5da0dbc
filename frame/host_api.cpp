// Binding of the host function table and the version gate.
#include "frame/host_api.h"

#include <cstring>
#include <string>

#include "frame/platform.h"

namespace frame {

// Filled by bindHostFunctions; fields outside the bound list are not touched and keep their
// previous values.
HostApi hostApi;

namespace {

// One entry per host function: its exported name, whether the 150- and 152-name lists include it,
// and generated code that stores a resolved address into the matching HostApi field or tests it.
struct HostSlot {
  const char* name;
  bool in150;
  bool in152;
  void (*store)(HostApi& api, void* address);
  bool (*isSet)(const HostApi& api);
};

// One slot per row of host_functions.def, in resolution order.
#define SY_HOST_FN(name, result, params, in150, in152)                                                       \
  {#name, (in150) != 0, (in152) != 0,                                                                        \
   [](HostApi& api, void* address) { api.name = reinterpret_cast<decltype(api.name)>(address); },            \
   [](const HostApi& api) { return api.name != nullptr; }},
constexpr HostSlot kSlots[] = {
#include "frame/host_functions.def"
};
#undef SY_HOST_FN

constexpr int kSlotCount = static_cast<int>(sizeof(kSlots) / sizeof(kSlots[0]));
static_assert(kSlotCount == 185, "the host exports 185 names");

// Full185 holds every slot.
bool inList(const HostSlot& slot, HostList list) {
  switch (list) {
  case HostList::Older150:
    return slot.in150;
  case HostList::Older152:
    return slot.in152;
  case HostList::Full185:
    break;
  }
  return true;
}

// A linear search by exact name, giving nullptr for a name no slot carries.
const HostSlot* findSlot(const char* name) {
  for (const HostSlot& slot : kSlots) {
    if (std::strcmp(slot.name, name) == 0) {
      return &slot;
    }
  }
  return nullptr;
}

// The first module in the given order that is loaded is taken as the host.
LoadedModule findHost(const ModuleNames& modules) {
  for (int i = 0; i < modules.count; ++i) {
    if (LoadedModule module = LoadedModule::find(modules.names[static_cast<std::size_t>(i)])) {
      return module;
    }
  }
  return {};
}

bool gHostReady = false;

} // namespace

int hostListSize(HostList list) {
  int count = 0;
  for (const HostSlot& slot : kSlots) {
    count += inList(slot, list) ? 1 : 0;
  }
  return count;
}

// index counts only slots in the list, in table order; the result is nullptr once index passes the
// list's end.
const char* hostListName(HostList list, int index) {
  for (const HostSlot& slot : kSlots) {
    if (inList(slot, list) && index-- == 0) {
      return slot.name;
    }
  }
  return nullptr;
}

bool hostListContains(HostList list, const char* name) {
  const HostSlot* slot = name != nullptr ? findSlot(name) : nullptr;
  return slot != nullptr && inList(*slot, list);
}

// Clears the ready flag first, so each new binding needs markHostReady again. True means only that
// the version function resolved; the others are checked later with firstUnresolvedHostFunction or
// requireHostFunctions.
bool bindHostFunctions(const BindingSettings& settings) {
  gHostReady = false;
  const LoadedModule host = findHost(settings.modules);
  if (!host) {
    return false;
  }
  // The version function is the first slot and the only one that must resolve.
  kSlots[0].store(hostApi, host.resolve(kSlots[0].name));
  if (hostApi.zlGetVersionOfSylvaneZL == nullptr) {
    return false;
  }
  for (int i = 1; i < kSlotCount; ++i) {
    if (inList(kSlots[i], settings.list)) {
      kSlots[i].store(hostApi, host.resolve(kSlots[i].name));
    }
  }
  return true;
}

// Compares major, then minor, then revision. For example, 2.1.0 against 2.0.9 passes on the minor
// number.
bool isVersionAtLeast(int major, int minor, int revision, int reqMajor, int reqMinor, int reqRevision) {
  if (major != reqMajor) {
    return major > reqMajor;
  }
  if (minor != reqMinor) {
    return minor > reqMinor;
  }
  return revision >= reqRevision;
}

// Needs a successful bindHostFunctions, which guarantees the version function is set. The message
// box is shown only when the host provides it.
bool passesVersionGate(const HostVersion& minimum, const char* message) {
  int major = 0;
  int minor = 0;
  int revision = 0;
  hostApi.zlGetVersionOfSylvaneZL(&major, &minor, &revision);
  if (isVersionAtLeast(major, minor, revision, minimum.major, minimum.minor, minimum.revision)) {
    return true;
  }
  if (hostApi.zlMessageBox != nullptr) {
    hostApi.zlMessageBox(message);
  }
  return false;
}

// Unknown names count as unresolved, and a null name is reported as "(null)".
const char* firstUnresolvedHostFunction(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const HostSlot* slot = name != nullptr ? findSlot(name) : nullptr;
    if (slot == nullptr || !slot->isSet(hostApi)) {
      return name != nullptr ? name : "(null)";
    }
  }
  return nullptr;
}

// Stops at the first missing name and logs it after the prefix, when the host provides logging.
bool requireHostFunctions(const char* const* names, std::size_t count, const char* logPrefix) {
  for (std::size_t i = 0; i < count; ++i) {
    if (const char* missing = firstUnresolvedHostFunction({names[i]})) {
      if (hostApi.zlLogText != nullptr) {
        hostApi.zlLogText(
            (std::string(logPrefix) + "The host lacks " + missing + ". Exiting plugin.").c_str());
      }
      return false;
    }
  }
  return true;
}

void markHostReady() {
  gHostReady = true;
}

bool hostReady() {
  return gHostReady;
}

} // namespace frame
