// Binding of the host tables against built host modules. Each case unloads the modules it loaded
// when it ends, so the next case of the process starts with none loaded.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame/host_api.h"
#include "frame/platform.h"
#include "hostsim/runner/loader.h"

namespace {

using hostsim::builtHostPath;
using hostsim::HostModule;

// The file an address lies in, or "" when it lies in none.
std::string fileOf(const void* address) {
  Dl_info info{};
  // dladdr returns 0 for an address inside no loaded object, and the null test stops it from being
  // called with null.
  if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
    return {};
  }
  return info.dli_fname;
}

// Every entry of the table, in resolution order, as a raw address.
std::vector<const void*> entries() {
  // This ties the count of 185 to the struct layout, so the raw copy below reads every entry and
  // nothing past the struct.
  static_assert(sizeof(frame::HostApi) == 185 * sizeof(void*), "one pointer per host name");
  std::vector<const void*> all(185);
  std::memcpy(all.data(), &frame::hostApi, sizeof(frame::HostApi));
  return all;
}

// Which entries of the full list a list resolves.
std::vector<bool> membership(frame::HostList list) {
  std::vector<bool> in(185);
  // Index i is the i-th name of the full list, so in[i] tells whether entry i of the table belongs
  // to the given list.
  for (int i = 0; i < 185; ++i) {
    in[static_cast<std::size_t>(i)] =
        frame::hostListContains(list, frame::hostListName(frame::HostList::Full185, i));
  }
  return in;
}

// Asserts that exactly the entries of the list are filled, each from the module at path.
void expectFilledFrom(const std::string& path, frame::HostList list) {
  const std::vector<const void*> all = entries();
  const std::vector<bool> in = membership(list);
  for (std::size_t i = 0; i < all.size(); ++i) {
    const char* name = frame::hostListName(frame::HostList::Full185, static_cast<int>(i));
    // Entries outside the list must stay null, which relies on SetUp clearing the table before
    // each case.
    if (in[i]) {
      EXPECT_EQ(fileOf(all[i]), path) << name;
    } else {
      EXPECT_EQ(all[i], nullptr) << name;
    }
  }
}

class Binding : public testing::Test {
protected:
  // Every entry is reset to null so that no case sees addresses bound by an earlier case, whose
  // modules are gone by then.
  void SetUp() override { frame::hostApi = frame::HostApi{}; }
  // Each case runs in a temporary working directory that this member owns.
  hostsim::ScopedTempWorkDir workDir_;
};

TEST_F(Binding, FailsWithoutHostAndLeavesTableAsItWas) {
  // A sentinel in one entry shows whether a failed bind writes into the table.
  void (*sentinel)(const char*) = [](const char*) {};
  frame::hostApi.zlLogText = sentinel;
  EXPECT_FALSE(frame::bindHostFunctions(frame::kModernBinding));
  EXPECT_FALSE(frame::bindHostFunctions(frame::kGradscrubBinding));
  EXPECT_EQ(frame::hostApi.zlLogText, sentinel);
  EXPECT_EQ(frame::hostApi.zlGetVersionOfSylvaneZL, nullptr);
}

TEST_F(Binding, FillsAllEntriesFromSylvaneWhenOnlyItIsLoaded) {
  HostModule host(builtHostPath("Sylvane.exe"));
  ASSERT_TRUE(host.loaded()) << host.error();
  ASSERT_TRUE(frame::bindHostFunctions(frame::kModernBinding));
  expectFilledFrom(builtHostPath("Sylvane.exe"), frame::HostList::Full185);
}

TEST_F(Binding, FillsFromSylvaneZlWhenOnlyItIsLoaded) {
  HostModule host(builtHostPath("SylvaneZL.exe"));
  ASSERT_TRUE(host.loaded()) << host.error();
  ASSERT_TRUE(frame::bindHostFunctions(frame::kModernBinding));
  expectFilledFrom(builtHostPath("SylvaneZL.exe"), frame::HostList::Full185);
}

TEST_F(Binding, PrefersSylvaneWhenBothAreLoaded) {
  // SylvaneZL is loaded first. Sylvane must still win, and only the 152-name list is filled.
  HostModule zl(builtHostPath("SylvaneZL.exe"));
  HostModule sylvane(builtHostPath("Sylvane.exe"));
  ASSERT_TRUE(zl.loaded() && sylvane.loaded());
  ASSERT_TRUE(frame::bindHostFunctions(frame::kCohortlagBinding));
  expectFilledFrom(builtHostPath("Sylvane.exe"), frame::HostList::Older152);
}

TEST_F(Binding, GradscrubLooksOnlyForSylvaneZl) {
  HostModule sylvane(builtHostPath("Sylvane.exe"));
  ASSERT_TRUE(sylvane.loaded());
  // With only Sylvane loaded, the Gradscrub binding fails; loading SylvaneZL in the same case then
  // lets it fill the 150-name list.
  EXPECT_FALSE(frame::bindHostFunctions(frame::kGradscrubBinding));
  EXPECT_EQ(frame::hostApi.zlGetVersionOfSylvaneZL, nullptr);

  HostModule zl(builtHostPath("SylvaneZL.exe"));
  ASSERT_TRUE(zl.loaded());
  ASSERT_TRUE(frame::bindHostFunctions(frame::kGradscrubBinding));
  expectFilledFrom(builtHostPath("SylvaneZL.exe"), frame::HostList::Older150);
}

TEST_F(Binding, LeadlagResolvesThe150NameList) {
  HostModule host(builtHostPath("Sylvane.exe"));
  ASSERT_TRUE(host.loaded());
  ASSERT_TRUE(frame::bindHostFunctions(frame::kLeadlagBinding));
  expectFilledFrom(builtHostPath("Sylvane.exe"), frame::HostList::Older150);
}

TEST_F(Binding, FailsSilentlyWhenTheVersionFunctionIsMissing) {
  // This built variant lacks the version function. The bind must fail, leave the other entries as
  // they were, and report nothing through the host's message boxes or violations.
  HostModule host(builtHostPath("Sylvane.exe", "no-version"));
  ASSERT_TRUE(host.loaded()) << host.error();
  void (*sentinel)(const char*) = [](const char*) {};
  frame::hostApi.zlLogText = sentinel;
  EXPECT_FALSE(frame::bindHostFunctions(frame::kModernBinding));
  EXPECT_EQ(frame::hostApi.zlGetVersionOfSylvaneZL, nullptr);
  EXPECT_EQ(frame::hostApi.zlLogText, sentinel); // the other entries keep what they held
  EXPECT_TRUE(host.control().messageBoxes().empty());
  EXPECT_TRUE(host.control().violations().empty());
}

TEST_F(Binding, SucceedsWithAnotherFunctionMissingAndTheHelperNamesIt) {
  HostModule host(builtHostPath("Sylvane.exe", "no-plotbars"));
  ASSERT_TRUE(host.loaded()) << host.error();
  ASSERT_TRUE(frame::bindHostFunctions(frame::kModernBinding));
  // A missing function other than the version function does not fail the bind; its entry just
  // stays null.
  EXPECT_EQ(frame::hostApi.zlPlotBars, nullptr);
  EXPECT_NE(frame::hostApi.zlPlotPoints, nullptr);
  // The helper returns null when every listed name resolved, and otherwise the first name that did
  // not.
  EXPECT_EQ(frame::firstUnresolvedHostFunction({"zlLogText", "zlPlotPoints", "zlMessageBox"}), nullptr);
  EXPECT_STREQ(frame::firstUnresolvedHostFunction({"zlLogText", "zlPlotBars", "zlMessageBox"}), "zlPlotBars");
}

TEST_F(Binding, RefillsEveryEntryWhenTheHostModuleChanged) {
  const std::string first = builtHostPath("Sylvane.exe");
  const std::string second = builtHostPath("Sylvane.exe", "no-plotbars");
  {
    HostModule host(first);
    ASSERT_TRUE(host.loaded());
    ASSERT_TRUE(frame::bindHostFunctions(frame::kModernBinding));
    expectFilledFrom(first, frame::HostList::Full185);
  }
  // RTLD_NOLOAD returns null for a module that is not resident, without loading it. This confirms
  // that the first host was unloaded before rebinding.
  ASSERT_EQ(dlopen(first.c_str(), RTLD_NOLOAD | RTLD_LAZY), nullptr) << "the first host stayed loaded";
  HostModule host(second);
  ASSERT_TRUE(host.loaded());
  ASSERT_TRUE(frame::bindHostFunctions(frame::kModernBinding));
  const std::vector<const void*> all = entries();
  for (std::size_t i = 0; i < all.size(); ++i) {
    const char* name = frame::hostListName(frame::HostList::Full185, static_cast<int>(i));
    if (std::strcmp(name, "zlPlotBars") == 0) {
      // zlPlotBars must become null rather than keep the first module's address, so rebinding
      // replaces every entry.
      EXPECT_EQ(all[i], nullptr);
    } else {
      EXPECT_EQ(fileOf(all[i]), second) << name;
    }
  }
}

TEST_F(Binding, VersionGateShowsTheMessageOnlyForAnOlderHost) {
  HostModule host(builtHostPath("Sylvane.exe"));
  ASSERT_TRUE(host.loaded());
  ASSERT_TRUE(frame::bindHostFunctions(frame::kModernBinding));
  host.control().setVersion(2, 6, 0);
  // A host version equal to the minimum passes and shows no message. One patch level lower, 2.5.9,
  // fails and shows the text exactly once.
  EXPECT_TRUE(frame::passesVersionGate({2, 6, 0}, "too old"));
  EXPECT_TRUE(host.control().messageBoxes().empty());
  host.control().setVersion(2, 5, 9);
  EXPECT_FALSE(frame::passesVersionGate({2, 6, 0}, "too old"));
  EXPECT_EQ(host.control().messageBoxes(), std::vector<std::string>{"too old"});
}

TEST_F(Binding, MatrixProductsBindFromEitherModuleName) {
  HostModule host(builtHostPath("Sylvane.exe"));
  ASSERT_TRUE(host.loaded());
  // With kSylvaneThenZl, all four matrix entries come from Sylvane.exe when only that module is
  // loaded.
  ASSERT_TRUE(frame::bindMatrixFunctions(frame::kSylvaneThenZl));
  const frame::HostMatrixApi& api = frame::hostMatrixApi;
  for (const void* entry : {reinterpret_cast<const void*>(api.zl_intel_matrix_matrix_mult_f),
                            reinterpret_cast<const void*>(api.zl_intel_matrix_matrix_mult_d),
                            reinterpret_cast<const void*>(api.zl_intel_matrix_vector_mult_f),
                            reinterpret_cast<const void*>(api.zl_intel_matrix_vector_mult_d)}) {
    EXPECT_EQ(fileOf(entry), builtHostPath("Sylvane.exe"));
  }
  // The libraries that look only for "SylvaneZL.exe" do not find this host.
  EXPECT_FALSE(frame::bindMatrixFunctions(frame::kZlOnly));
}

TEST_F(Binding, MatrixBindingFailsWithoutTheSinglePrecisionProducts) {
  HostModule host(builtHostPath("SylvaneZL.exe", "no-single-products"));
  ASSERT_TRUE(host.loaded());
  // The variant without the single-precision products fails the matrix bind, and the float matrix
  // product entry stays null.
  EXPECT_FALSE(frame::bindMatrixFunctions(frame::kZlOnly));
  EXPECT_EQ(frame::hostMatrixApi.zl_intel_matrix_matrix_mult_f, nullptr);
}

TEST_F(Binding, ResolvesOnlyTheModulesOwnExports) {
  HostModule host(builtHostPath("Sylvane.exe"));
  ASSERT_TRUE(host.loaded());
  const frame::LoadedModule module = frame::LoadedModule::find("Sylvane.exe");
  ASSERT_TRUE(module);
  // The module's own export resolves, while the names below, which are defined only in what it
  // depends on, must not.
  EXPECT_NE(module.resolve("zlLogText"), nullptr);
  // Its dependencies export these; the platform being replaced never looks there.
  EXPECT_EQ(module.resolve("cblas_dgemm"), nullptr);
  EXPECT_EQ(module.resolve("fftwf_malloc"), nullptr);
  EXPECT_EQ(module.resolve("malloc"), nullptr);
}

TEST_F(Binding, FindingAModuleNeverLoadsIt) {
  // Neither the bare name nor the full path finds a module that was never loaded, and the
  // RTLD_NOLOAD check shows the lookup did not load it.
  EXPECT_FALSE(frame::LoadedModule::find("SylvaneZL.exe"));
  EXPECT_FALSE(frame::LoadedModule::find(builtHostPath("SylvaneZL.exe").c_str()));
  EXPECT_EQ(dlopen(builtHostPath("SylvaneZL.exe").c_str(), RTLD_NOLOAD | RTLD_LAZY), nullptr);
}

} // namespace
