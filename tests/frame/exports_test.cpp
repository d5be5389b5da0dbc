// What a built plug-in library exports, read from the built file, and how its exports behave
// inside a process: the export lists, no host among its needed libraries, an fmin that stays
// its own, and createPlugin under a failing allocator.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <set>
#include <string>

#include "hostsim/runner/loader.h"

namespace {

// When set, the nothrow operator new below returns null to simulate an allocation failure.
bool gFailNothrowNew = false;
// Counts calls, so the test can tell that createPlugin went through this allocator.
int gNothrowNewCalls = 0;

} // namespace

// The test executable's nothrow operator new interposes over the one the plug-in calls.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  ++gNothrowNewCalls;
  if (gFailNothrowNew) {
    return nullptr;
  }
  // The plain operator new reports failure by throwing, and the nothrow form must turn that into a
  // null return.
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

namespace {

// One row of the export table of each library.
struct LibraryShape {
  const char* library;
  const char* pluginClass;
  const char* base;
  bool version;
  bool registration;
  bool available;
  bool fmin;
  bool staticIntf;
};

constexpr LibraryShape kLibraries[] = {
    {"Gradscrub", "Gradscrub", "SYZLPluginInterface", true, false, false, false, false},
    {"Warpmend", "distcor", "SYZLPluginInterface", true, false, false, false, false},
    {"Leadlag", "Leadlag", "SYZLPluginInterface", false, true, false, false, true},
    {"Cohortlag", "Cohortlag", "SYZLPluginInterface", false, true, false, false, true},
    {"Sparsefit", "Sparsefit", "SYPluginInterface", true, true, false, false, false},
    {"Basisclean", "Basisclean", "SYPluginInterface", true, false, true, true, false},
    {"Labelcube", "Labelcube", "SYPluginInterface", true, false, true, true, false},
    {"Labelplane", "Labelplane", "SYPluginInterface", true, false, true, true, false},
    {"Proximap", "Proximap", "SYPluginInterface", false, true, true, false, false},
    {"Edgewise", "Edgewise", "SYPluginInterface", true, false, false, false, false},
};

void addBaseMembers(std::set<std::string>& names, const std::string& base) {
  // The short name is whatever follows the last ':', so "static_intf::SYZLPluginInterface" gives
  // "SYZLPluginInterface", and a name without ':' is used whole.
  const std::string shortName = base.substr(base.rfind(':') == std::string::npos ? 0 : base.rfind(':') + 1);
  // The constructor, copy constructor, destructor, copy assignment and vtable are spelled as nm -C
  // prints them.
  names.insert(base + "::" + shortName + "()");
  names.insert(base + "::" + shortName + "(" + base + " const&)");
  names.insert(base + "::~" + shortName + "()");
  names.insert(base + "::operator=(" + base + " const&)");
  names.insert("vtable for " + base);
}

std::set<std::string> expectedExports(const LibraryShape& shape) {
  // Six C entry points are expected from every library, and the plugin class always adds its
  // constructor, destructor, execute and initPlugin.
  std::set<std::string> names = {"createPlugin", "getPluginName", "getPluginDescription",
                                 "getAuthor",    "getHelpFile",   "getGUIScript"};
  const std::string plugin = shape.pluginClass;
  for (const std::string& member : {"::" + plugin + "()", "::~" + plugin + "()", std::string("::execute()"),
                                    std::string("::initPlugin()")}) {
    names.insert(plugin + member);
  }
  if (shape.version)
    names.insert("getPluginVersion");
  if (shape.registration)
    names.insert("getRegistrationOfGenericComponentLoader");
  if (shape.fmin)
    names.insert("fmin");
  if (shape.available)
    names.insert(plugin + "::isAvailable() const");
  addBaseMembers(names, shape.base);
  if (shape.staticIntf)
    addBaseMembers(names, "static_intf::SYZLPluginInterface");
  return names;
}

std::string standinPath(const char* library) {
  return std::string(SYLVANE_BINARY_DIR) + "/tests/frame/standin/standin_" + library + ".so";
}

// Runs a command and returns its standard output.
std::string commandOutput(const std::string& command) {
  std::string output;
  // If popen fails, the output is empty, and the comparisons that use it then fail.
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t read = 0;
    while ((read = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
      output.append(buffer, read);
    }
    pclose(pipe);
  }
  return output;
}

// The demangled names of the file's defined dynamic symbols.
std::set<std::string> definedExports(const std::string& path) {
  // nm lists only the defined dynamic symbols and demangles them, so the names match the spellings
  // built by expectedExports.
  const std::string listing = commandOutput("nm -D --defined-only -C '" + path + "'");
  std::set<std::string> names;
  std::size_t start = 0;
  while (start < listing.size()) {
    std::size_t end = listing.find('\n', start);
    if (end == std::string::npos)
      end = listing.size();
    const std::string line = listing.substr(start, end - start);
    // "<address> <type> <name>"
    const std::size_t first = line.find(' ');
    // The name starts three characters after the first space, past the space, the one-letter
    // symbol type and the next space. Shorter lines are skipped.
    if (first != std::string::npos && first + 3 <= line.size()) {
      names.insert(line.substr(first + 3));
    }
    start = end + 1;
  }
  return names;
}

std::string joined(const std::set<std::string>& names) {
  std::string text;
  for (const std::string& name : names)
    text += "  " + name + "\n";
  return text;
}

TEST(PluginExports, EachLibraryExportsExactlyItsNames) {
  for (const LibraryShape& shape : kLibraries) {
    const std::set<std::string> actual = definedExports(standinPath(shape.library));
    const std::set<std::string> expected = expectedExports(shape);
    // Both sets are printed in full, so any extra or missing export shows up in the failure
    // message.
    EXPECT_EQ(actual, expected) << shape.library << " exports:\n"
                                << joined(actual) << "expected:\n"
                                << joined(expected);
  }
}

TEST(PluginExports, NoLibraryNeedsAHostModule) {
  for (const LibraryShape& shape : kLibraries) {
    const std::string dynamic = commandOutput("readelf -d '" + standinPath(shape.library) + "'");
    // Requiring a NEEDED entry stops empty readelf output from making the next check pass without
    // looking at anything.
    ASSERT_NE(dynamic.find("NEEDED"), std::string::npos) << "readelf gave no dynamic section";
    EXPECT_EQ(dynamic.find("Sylvane"), std::string::npos) << shape.library << ":\n" << dynamic;
  }
}

TEST(PluginExports, ExportedFminDoesNotReplaceTheProcesssFmin) {
  // The library is loaded with global symbol visibility, which is what could let its fmin take the
  // place of the process's fmin.
  hostsim::Library plugin(standinPath("Basisclean"), /*global=*/true);
  ASSERT_TRUE(plugin.loaded()) << plugin.error();
  using Fmin = double (*)(double, double);
  const auto own = reinterpret_cast<Fmin>(plugin.symbol("fmin"));
  const auto process = reinterpret_cast<Fmin>(dlsym(RTLD_DEFAULT, "fmin"));
  ASSERT_NE(own, nullptr);
  ASSERT_NE(process, nullptr);
  ASSERT_NE(own, process);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The library's fmin returns its second argument when the comparison fails; the C library's
  // ignores a NaN argument.
  EXPECT_TRUE(std::isnan(own(1.0, nan)));
  EXPECT_EQ(process(1.0, nan), 1.0);
  // Volatile operands keep the call from being evaluated at compile time, so the fmin the process
  // links to is the one that runs.
  volatile double one = 1.0;
  volatile double undefined = nan;
  EXPECT_EQ(std::fmin(one, undefined), 1.0);
}

TEST(CreatePlugin, ReturnsNullWhenTheAllocationFails) {
  hostsim::PluginModule plugin(standinPath("Sparsefit"));
  ASSERT_TRUE(plugin.loaded()) << plugin.error();
  // The failure flag is set only around the first create and cleared before any assertion, so
  // later allocations behave normally.
  gFailNothrowNew = true;
  const int callsBefore = gNothrowNewCalls;
  hostsim::PluginObject object = plugin.create();
  gFailNothrowNew = false;
  EXPECT_GT(gNothrowNewCalls, callsBefore) << "createPlugin did not use the nothrow allocator";
  EXPECT_FALSE(object);

  hostsim::PluginObject created = plugin.create();
  ASSERT_TRUE(created);
  // A freshly created object must refuse execute and accept initPlugin.
  EXPECT_FALSE(created.execute());
  EXPECT_TRUE(created.initPlugin());
}

TEST(DescriptionExports, AreNeverNull) {
  for (const LibraryShape& shape : kLibraries) {
    hostsim::PluginModule plugin(standinPath(shape.library));
    ASSERT_TRUE(plugin.loaded()) << plugin.error();
    for (const char* name :
         {"getPluginName", "getPluginDescription", "getAuthor", "getHelpFile", "getGUIScript"}) {
      // Each of the five description entries must return a non-null string from every library.
      EXPECT_NE(plugin.text(name), nullptr) << shape.library << " " << name;
    }
  }
}

} // namespace
