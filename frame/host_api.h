// Host function tables of a plug-in library, their binding by name, and the host version gate.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

// Host records (frame/records.h); the tables only pass pointers to them.
struct FMR_Header;
struct VMR_Header;
struct VTC_Header;
struct MAP_Header;
struct NRVMPs_Header;
struct NRVMP_Map;
struct GLM_Header;
struct GLM_Contrasts;
struct VOIs_Header;
struct VOI_Record;
struct POIs_Header;
struct POI_Record;
struct SRF_Info;
struct SMPs_Header;
struct SMP_Map;
struct Protocol_Record;
struct ProtocolCondition_Record;

namespace frame {

// One typed pointer per host function, named after it; null until a binding resolves it.
struct HostApi {
#define SY_HOST_FN(name, result, params, in150, in152) result(*name) params = nullptr;
#include "frame/host_functions.def"
#undef SY_HOST_FN
};

// The library's table. Each plug-in module links the frame statically, so each has its own.
extern HostApi hostApi;

// Which of the host's name lists a library resolves.
enum class HostList { Full185, Older150, Older152 };

// Module names tried in order; the first one loaded is the host.
struct ModuleNames {
  std::array<const char*, 2> names;
  int count;
};

inline constexpr ModuleNames kSylvaneThenZl{{"Sylvane.exe", "SylvaneZL.exe"}, 2};
inline constexpr ModuleNames kZlOnly{{"SylvaneZL.exe", nullptr}, 1};

struct BindingSettings {
  ModuleNames modules;
  HostList list;
};

// The binding of each library.
inline constexpr BindingSettings kModernBinding{kSylvaneThenZl, HostList::Full185};
inline constexpr BindingSettings kGradscrubBinding{kZlOnly, HostList::Older150};
inline constexpr BindingSettings kLeadlagBinding{kSylvaneThenZl, HostList::Older150};
inline constexpr BindingSettings kCohortlagBinding{kSylvaneThenZl, HostList::Older152};

// Number of names in a list, and the list's names in resolution order.
int hostListSize(HostList list);
const char* hostListName(HostList list, int index);
bool hostListContains(HostList list, const char* name);

// Fills hostApi from the first loaded module of the settings: false (table untouched) when none
// is loaded, false when the version function does not resolve (its entry is then null). Every
// other name of the list is stored as resolved, null or not. Clears hostReady() in every case.
bool bindHostFunctions(const BindingSettings& settings);

// Lexicographic (major, minor, revision) >= (reqMajor, reqMinor, reqRevision).
bool isVersionAtLeast(int major, int minor, int revision, int reqMajor, int reqMinor, int reqRevision);

struct HostVersion {
  int major;
  int minor;
  int revision;
};

// Reads the host version through hostApi (which must be bound); when the host is older than
// minimum, shows message with zlMessageBox and returns false.
bool passesVersionGate(const HostVersion& minimum, const char* message);

// The first of names whose entry is null after binding (or that names no host function at all);
// null when all resolved. A plug-in logs it and refuses instead of calling through a null entry.
const char* firstUnresolvedHostFunction(std::initializer_list<const char*> names);

// Whether every host function of names resolved, checked in list order. At the first that did
// not, logs "<logPrefix>The host lacks <name>. Exiting plugin." (when the host's log is bound) and
// returns false: initPlugin's gate for the functions a plug-in calls.
bool requireHostFunctions(const char* const* names, std::size_t count, const char* logPrefix);
template <std::size_t N> bool requireHostFunctions(const char* const (&names)[N], const char* logPrefix) {
  return requireHostFunctions(names, N, logPrefix);
}

// Whether the plug-in passed its gates since the last binding: false at load and after every
// binding until the plug-in calls markHostReady() (in initPlugin, or in each execute for the
// libraries that bind there). execute refuses while this is false, so it never calls through a
// table that a failed or missing initPlugin left unbound.
void markHostReady();
bool hostReady();

// The host's dense matrix products (row-major; flags as the host defines them).
struct HostMatrixApi {
  void (*zl_intel_matrix_matrix_mult_f)(const float* a, const float* b, float* c, int m, int n, int k,
                                        bool transA, bool transB) = nullptr;
  void (*zl_intel_matrix_matrix_mult_d)(const double* a, const double* b, double* c, int m, int n, int k,
                                        bool transA, bool transB) = nullptr;
  void (*zl_intel_matrix_vector_mult_f)(const float* a, const float* x, float* y, int m, int n,
                                        bool transA) = nullptr;
  void (*zl_intel_matrix_vector_mult_d)(const double* a, const double* x, double* y, int m, int n,
                                        bool transA) = nullptr;
};

extern HostMatrixApi hostMatrixApi;

// Fills hostMatrixApi in table order from the first loaded module of modules; false when none is
// loaded or at the first name that does not resolve (later entries keep what they held).
bool bindMatrixFunctions(const ModuleNames& modules);

} // namespace frame
