// File-name operations: a table of names and what each operation makes of them.
#include <gtest/gtest.h>

#include "plugins/warpmend/filenames.h"

namespace warpmend {
namespace {

struct NameCase {
  const char* name;
  const char* base;
  const char* directory;
  const char* stripped;
  const char* undist; // insertSuffix(name, "_undist")
  const char* vdm;
  const char* derivative;
};

const NameCase kCases[] = {
    {"sub/run.fmr", "run.fmr", "sub/", "sub/run", "sub/run_undist.fmr", "sub/run_vdm.map",
     "sub/run_vdmderiv.map"},
    {"run", "run", "", "run", "run_undist", "run_vdm.map", "run_vdmderiv.map"},
    {"C:\\data\\run.dmr", "run.dmr", "C:\\data\\", "C:\\data\\run", "C:\\data\\run_undist.dmr",
     "C:\\data\\run_vdm.map", "C:\\data\\run_vdmderiv.map"},
    {"a/b.c.fmr", "b.c.fmr", "a/", "a/b.c", "a/b.c_undist.fmr", "a/b.c_vdm.map", "a/b.c_vdmderiv.map"},
    // A dot in a folder name is no extension: outputs stay in the project's folder (the
    // behaviour that sends a.b/run to a_undist.b/run is replaced).
    {"a.b/run", "run", "a.b/", "a.b/run", "a.b/run_undist", "a.b/run_vdm.map", "a.b/run_vdmderiv.map"},
    {"/x.y/z\\run", "run", "/x.y/z\\", "/x.y/z\\run", "/x.y/z\\run_undist", "/x.y/z\\run_vdm.map",
     "/x.y/z\\run_vdmderiv.map"},
    {"dir/", "", "dir/", "dir/", "dir/_undist", "dir/_vdm.map", "dir/_vdmderiv.map"},
};

TEST(FileNames, TableOfNames) {
  for (const NameCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(baseName(c.name), c.base);
    EXPECT_EQ(directoryOf(c.name), c.directory);
    EXPECT_EQ(stripExtension(c.name), c.stripped);
    EXPECT_EQ(insertSuffix(c.name, "_undist"), c.undist);
    EXPECT_EQ(vdmMapName(c.name), c.vdm);
    EXPECT_EQ(vdmDerivativeMapName(c.name), c.derivative);
  }
}

TEST(FileNames, ExtensionTestIsExactAndCaseSensitive) {
  EXPECT_TRUE(hasExtension("run.fmr", "fmr"));
  EXPECT_FALSE(hasExtension("run.FMR", "fmr"));
  EXPECT_FALSE(hasExtension("fmr", "fmr")); // three characters are shorter than ".fmr"
  EXPECT_FALSE(hasExtension("runfmr", "fmr"));
  EXPECT_FALSE(hasExtension("run.fmr\r", "fmr"));
  EXPECT_EQ(replaceExtension("sub/run.fmr", "map"), "sub/run.map");
}

TEST(FileNames, FindLastOfHasNoPositionForEmptyInputs) {
  EXPECT_EQ(findLastOf("", "/"), kNoPosition);
  EXPECT_EQ(findLastOf("a/b", ""), kNoPosition);
  EXPECT_EQ(findLastOf("a/b\\c", "/\\"), 3u);
}

} // namespace
} // namespace warpmend
