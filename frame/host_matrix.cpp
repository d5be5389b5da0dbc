// Binding of the host's dense matrix products.
#include <cstddef>

#include "frame/host_api.h"
#include "frame/platform.h"

namespace frame {

// Fills hostMatrixApi from the first already loaded module in the name list, storing each export
// in table order and stopping at the first name that does not resolve.
HostMatrixApi hostMatrixApi;

namespace {

template <typename Fn> bool storeResolved(const LoadedModule& host, const char* name, Fn& entry) {
  void* address = host.resolve(name);
  // The entry is overwritten even with null, so the failing name's entry ends null.
  entry = reinterpret_cast<Fn>(address);
  return address != nullptr;
}

} // namespace

bool bindMatrixFunctions(const ModuleNames& modules) {
  LoadedModule host;
  // The loop stops once a module is found, so an earlier name in the list wins.
  for (int i = 0; i < modules.count && !host; ++i) {
    host = LoadedModule::find(modules.names[static_cast<std::size_t>(i)]);
  }
  if (!host) {
    return false;
  }
  HostMatrixApi& api = hostMatrixApi;
  return storeResolved(host, "zl_intel_matrix_matrix_mult_f", api.zl_intel_matrix_matrix_mult_f) &&
         storeResolved(host, "zl_intel_matrix_matrix_mult_d", api.zl_intel_matrix_matrix_mult_d) &&
         storeResolved(host, "zl_intel_matrix_vector_mult_f", api.zl_intel_matrix_vector_mult_f) &&
         storeResolved(host, "zl_intel_matrix_vector_mult_d", api.zl_intel_matrix_vector_mult_d);
}

} // namespace frame
