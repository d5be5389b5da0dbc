// The view registry: what each part of the host shows the control interface. A part registers a
// view at static initialisation, next to the state it shows, so a new thing tests read back is a
// view struct in its header plus one registration:
//   static const ViewRegistration<VtcView> r{[](int document) -> std::optional<VtcView> {...}};
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hostsim {

// Fills out (a View of the registered name) for the document index; false when there is nothing.
using ViewReader = bool (*)(int document, void* out);

void registerView(const char* name, ViewReader reader);
bool readRegisteredView(const std::string& name, int document, void* out);
std::vector<std::string> registeredViewNames();

template <typename View> struct ViewRegistration {
  using Produce = std::optional<View> (*)(int document);
  explicit ViewRegistration(Produce produce) {
    produce_ = produce;
    registerView(View::kViewName, &read);
  }

private:
  static inline Produce produce_ = nullptr; // one registration per view type
  static bool read(int document, void* out) {
    std::optional<View> view = produce_(document);
    if (!view) {
      return false;
    }
    *static_cast<View*>(out) = std::move(*view);
    return true;
  }
};

} // namespace hostsim
