// The control interface of this host module, over the host's state.
#include <string>
#include <utility>

#include "hostsim/formats/filebytes.h"
#include "hostsim/host/exports.h"
#include "hostsim/host/namebuffer.h"
#include "hostsim/host/scene.h"
#include "hostsim/host/state.h"
#include "hostsim/host/views.h"

namespace hostsim {

namespace {

// Returns a copy of the stored value, or nullopt when the name is absent; find is used instead of
// operator[] so that a query never inserts an empty entry into the parameter map.
template <typename Map>
std::optional<typename Map::mapped_type> lookup(const Map& map, const std::string& name) {
  const auto found = map.find(name);
  if (found == map.end()) {
    return std::nullopt;
  }
  return found->second;
}

// Control has no fields of its own: every setter and getter that touches host data goes through
// state(), so two Control objects would see and change the same host.
class Control final : public HostControl {
public:
  std::string moduleName() const override { return hostModuleName(); }
  std::string variantName() const override { return hostVariantName(); }

  // Assigning a default HostState clears parameters, queued answers, logs and violations together;
  // the file-read hook is held by hostformats rather than by the state, so it has to be cleared
  // separately or it would outlive the reset.
  void reset() override {
    state() = HostState();
    hostformats::setOpenedForReadingHook(nullptr);
  }

  void setVersion(int major, int minor, int revision) override {
    state().versionMajor = major;
    state().versionMinor = minor;
    state().versionRevision = revision;
  }
  void setPluginsPath(const std::string& path) override { state().pluginsPath = path; }

  void setStringParameter(const std::string& name, const std::string& value) override {
    // operator[] inserts or overwrites, so setting the same name twice keeps only the last value.
    state().stringParameters[name] = value;
  }
  void setIntParameter(const std::string& name, int value) override { state().intParameters[name] = value; }
  void setFloatParameter(const std::string& name, float value) override {
    state().floatParameters[name] = value;
  }
  std::optional<std::string> stringParameter(const std::string& name) const override {
    return lookup(state().stringParameters, name);
  }
  std::optional<int> intParameter(const std::string& name) const override {
    return lookup(state().intParameters, name);
  }
  std::optional<float> floatParameter(const std::string& name) const override {
    return lookup(state().floatParameters, name);
  }

  void setIntegerPreset(int index, int value) override { state().integerPresets[index] = value; }
  void setFloatPreset(int index, float value) override { state().floatPresets[index] = value; }

  // Answers queue in the order given; answersLeft reports how many are still queued, and
  // violations() reports any left over.
  void queueAnswer(const Answer& answer) override { state().answers.push_back(answer); }
  int answersLeft() const override { return static_cast<int>(state().answers.size()); }

  std::vector<std::string> logLines() const override { return state().log; }
  std::vector<std::string> messageBoxes() const override { return state().messages; }
  std::vector<PromptRecord> promptsAsked() const override { return state().prompts; }
  std::vector<ParameterWrite> parametersWritten() const override { return state().written; }
  int busyCursorShows() const override { return state().busyShows; }
  int busyCursorStops() const override { return state().busyStops; }
  bool busyCursorShown() const override { return state().busyCursor; }
  int repaints() const override { return state().repaints; }
  int logTabShows() const override { return state().logTabShows; }
  std::vector<HostEvent> events() const override { return state().events; }

  // An unknown kind yields an empty list and, since find is used, adds no entry for that kind.
  std::vector<std::string> records(const std::string& kind) const override {
    const auto found = state().records.find(kind);
    return found == state().records.end() ? std::vector<std::string>{} : found->second;
  }

  // The name-buffer check runs first so that its findings are already in state().violations when
  // they are copied. The two entries appended after that are derived and never stored; for
  // example, two queued answers whose first has cancel set add "answers left unused: 2 (next:
  // <kind name> cancel)".
  std::vector<std::string> violations() const override {
    checkAllNameBuffers();
    std::vector<std::string> all = state().violations;
    if (!state().answers.empty()) {
      const Answer& next = state().answers.front();
      all.push_back("answers left unused: " + std::to_string(state().answers.size()) +
                    " (next: " + answerKindName(next.kind) + (next.cancel ? " cancel" : "") + ")");
    }
    if (state().busyCursor) {
      all.push_back("busy cursor still shown");
    }
    return all;
  }

  // A busy cursor still shown at the end of a call is recorded once, naming that call, and then
  // cleared, so the next call starts balanced and violations() does not report the same cursor
  // again.
  void endCall(const std::string& call) override {
    state().endCall();
    checkAllNameBuffers();
    if (state().busyCursor) {
      state().violation("unbalanced busy cursor: still shown after " + call);
      state().busyCursor = false;
    }
  }

  void setRunawayHandler(std::function<void(const std::string&)> handler) override {
    state().runawayHandler = std::move(handler);
  }

  void setOpenedForReadingHook(std::function<void(const std::string&)> hook) override {
    hostformats::setOpenedForReadingHook(std::move(hook));
  }

  bool applySceneDirective(const std::vector<std::string>& words, std::string& error) override {
    return hostsim::applySceneDirective(state(), words, error);
  }

  bool readView(const std::string& name, int document, void* out) const override {
    return readRegisteredView(name, document, out);
  }
  std::vector<std::string> viewNames() const override { return registeredViewNames(); }

private:
  static HostState& state() { return hostState(); }
};

} // namespace

} // namespace hostsim

// C entry point: the Control is a function-local static, built on the first call, and every call
// returns the same object.
extern "C" hostsim::HostControl* sylvaneHostControl() {
  static hostsim::Control control;
  return &control;
}
