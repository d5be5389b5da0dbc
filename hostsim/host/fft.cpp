// The host's FFT exports: FFTW 3 single precision under the host's prefix. The host keeps the
// blocks and plans it handed out, so tests can count what is still live and a plug-in that
// frees or runs something the host never gave out is caught instead of crashing FFTW. The
// "fft fail-next allocation|plan" directive makes the next allocation or plan fail (null).
#include <fftw3.h>

#include <cstddef>
#include <set>

#include "hostsim/host/scene.h"
#include "hostsim/host/state.h"
#include "hostsim/host/views.h"
#include "hostsim/views/fft.h"

namespace hostsim {

namespace {

// Plans made and not yet destroyed, by any path; plain counts outlive the host's state.
int livePlanCount = 0;
bool plannedAny = false;

void destroyPlan(fftwf_plan plan) {
  fftwf_destroy_plan(plan);
  --livePlanCount;
}

// FFTW keeps its planner's tables until fftwf_cleanup. A process that loaded FFTW only with this
// module (the runner) would lose them when the module is unloaded, which a leak checker reports;
// with no plan left they are given back first.
__attribute__((destructor)) void releasePlannerTables() {
  if (plannedAny && livePlanCount == 0) {
    fftwf_cleanup();
  }
}

struct FftBook {
  std::set<void*> blocks;
  std::set<fftwf_plan> plans;
  int allocations = 0;
  int plansMade = 0;
  bool failNextAllocation = false;
  bool failNextPlan = false;

  FftBook() = default;
  FftBook(const FftBook&) = delete;
  FftBook& operator=(const FftBook&) = delete;
  // A reset drops what a plug-in left behind.
  ~FftBook() {
    for (fftwf_plan plan : plans) {
      destroyPlan(plan);
    }
    for (void* block : blocks) {
      fftwf_free(block);
    }
  }
};

FftBook& book() {
  return hostState().part<FftBook>();
}

// Consumes a requested failure: true when this call is to fail.
bool failsNow(bool& flag, const char* function) {
  if (!flag) {
    return false;
  }
  flag = false;
  hostState().record("fft", std::string(function) + ": failed as the scene asked");
  return true;
}

fftwf_plan keptPlan(fftwf_plan plan) {
  if (plan != nullptr) {
    ++livePlanCount;
    plannedAny = true;
    book().plans.insert(plan);
    ++book().plansMade;
  }
  return plan;
}

// A plan the host made and has not destroyed; anything else is a violation.
bool livePlan(fftwf_plan plan, const char* function) {
  if (plan == nullptr || book().plans.count(plan) == 0) {
    hostState().violation(
        std::string(function) +
        (plan == nullptr ? ": null plan" : ": a plan the host did not make or already destroyed"));
    return false;
  }
  return true;
}

bool failNextVerb(const Words& words, std::string& error) {
  if (words.size() != 3 || (words[2] != "allocation" && words[2] != "plan")) {
    return verbUsage(words, "allocation|plan", error);
  }
  (words[2] == "plan" ? book().failNextPlan : book().failNextAllocation) = true;
  return true;
}

const SceneVerb kVerbs[] = {
    {"fail-next", failNextVerb, "allocation|plan"},
};
const SceneDirectiveRegistration kDirective{"fft", kVerbs};

const ViewRegistration<FftView> kView{[](int) -> std::optional<FftView> {
  const FftBook& fft = book();
  return FftView{static_cast<int>(fft.blocks.size()), static_cast<int>(fft.plans.size()), fft.allocations,
                 fft.plansMade};
}};

} // namespace

} // namespace hostsim

using hostsim::book;

extern "C" {
#pragma GCC visibility push(default)

void* zl_fftwf_malloc(std::size_t bytes) {
  if (hostsim::failsNow(book().failNextAllocation, "zl_fftwf_malloc")) {
    return nullptr;
  }
  void* block = fftwf_malloc(bytes);
  if (block != nullptr) {
    book().blocks.insert(block);
    ++book().allocations;
  }
  return block;
}

void zl_fftwf_free(void* block) {
  if (block == nullptr) {
    return; // as fftwf_free
  }
  if (book().blocks.erase(block) == 0) {
    hostsim::hostState().violation("zl_fftwf_free: a block the host did not allocate or already freed");
    return;
  }
  fftwf_free(block);
}

fftwf_plan zl_fftwf_plan_dft_r2c_3d(int n0, int n1, int n2, float* in, fftwf_complex* out, unsigned flags) {
  if (hostsim::failsNow(book().failNextPlan, "zl_fftwf_plan_dft_r2c_3d")) {
    return nullptr;
  }
  return hostsim::keptPlan(fftwf_plan_dft_r2c_3d(n0, n1, n2, in, out, flags));
}

fftwf_plan zl_fftwf_plan_dft_c2r_3d(int n0, int n1, int n2, fftwf_complex* in, float* out, unsigned flags) {
  if (hostsim::failsNow(book().failNextPlan, "zl_fftwf_plan_dft_c2r_3d")) {
    return nullptr;
  }
  return hostsim::keptPlan(fftwf_plan_dft_c2r_3d(n0, n1, n2, in, out, flags));
}

void zl_fftwf_execute(const fftwf_plan plan) {
  if (hostsim::livePlan(plan, "zl_fftwf_execute")) {
    fftwf_execute(plan);
  }
}

void zl_fftwf_destroy_plan(fftwf_plan plan) {
  if (hostsim::livePlan(plan, "zl_fftwf_destroy_plan")) {
    book().plans.erase(plan);
    hostsim::destroyPlan(plan);
  }
}

#pragma GCC visibility pop
} // extern "C"
