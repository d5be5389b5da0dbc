// The Cohortlag demo's verdict: the two group files hold the three subjects' maps in subject
// order under their subject names, each equal to the map of the subject's own file, and each
// subject's dGCM map passes its q = 0.05 threshold in the target block where the influence was
// planted.
#include <cstdio>
#include <string>

#include "granger/demo/synthetic.h"
#include "hostsim/formats/ownformats.h"
#include "plugins/cohortlag/demo/subjects.h"

namespace {

using cohortlag_demo::kSubjects;

// Equal to the number of entries in kSubjects; the loops below index kSubjects with it.
constexpr int kNrOfSubjects = 3;

// Prints why the file could not be read; main then stops with exit code 1 before any comparison.
bool read(const std::string& path, hostformats::VolumeMapSet& set) {
  std::string error;
  if (!hostformats::readVolumeMapSet(path, set, error)) {
    std::printf("verdict: cannot read %s: %s\n", path.c_str(), error.c_str());
    return false;
  }
  return true;
}

// Target-block voxels whose value reaches the map's q = 0.05 threshold (its second parameter).
int targetHits(const hostformats::VolumeMap& map, const granger_demo::SceneSpec& spec) {
  // A map with fewer than two parameters, or with a threshold of zero or below, counts no hits at
  // all.
  if (map.parameterValues.size() < 2 || map.parameterValues[1] <= 0.0f)
    return 0;
  int hits = 0;
  for (int z = 0; z < spec.dimZ; ++z)
    for (int y = 0; y < spec.dimY; ++y)
      for (int x = 0; x < spec.dimX; ++x) {
        // Values run x fastest, then y, then z: with dimX = dimY = 64, voxel (2, 3, 1) is at (1 *
        // 64 + 3) * 64 + 2 = 4290.
        const float v = map.values[static_cast<std::size_t>((z * spec.dimY + y) * spec.dimX + x)];
        if (spec.targetBlock.contains(x, y, z) && v >= map.parameterValues[1])
          ++hits;
      }
  return hits;
}

} // namespace

// Exits 0 only when both group files hold the subjects' maps and every subject's dGCM map covers
// enough of the target block; any unreadable file ends it at once with 1.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::printf("usage: cohortlag-demo-verdict <work folder> <scene folder>\n");
    return 1;
  }
  const std::string work = argv[1];
  const std::string scene = argv[2];
  // These are the names groupFileName gives for kinds "INST" and "dGCM", 3 subjects, a time-window
  // method other than 1 ("_COND-"), condition "Task" and VOI "Seed".
  const char* groupNames[] = {"RFX-INST_N3_COND-Task_VOI-Seed.vmp", "RFX-dGCM_N3_COND-Task_VOI-Seed.vmp"};
  // Index g is both the group file and the map within a subject's file: INST is map 0 of each
  // subject's pair and dGCM map 1.
  const char* kinds[] = {"INST", "dGCM"};
  hostformats::VolumeMapSet groups[2];
  hostformats::VolumeMapSet subjects[kNrOfSubjects];
  for (int g = 0; g < 2; ++g)
    if (!read(work + "/" + groupNames[g], groups[g]))
      return 1;
  // Each subject's map file is looked up in its own folder under the scene folder, named as
  // subjectMapFile names it for the "_COND-" tag.
  for (int s = 0; s < kNrOfSubjects; ++s)
    if (!read(scene + "/" + kSubjects[s].folder + "/" + kSubjects[s].id + "_COND-Task_VOI-Seed.gcm",
              subjects[s]))
      return 1;

  bool ok = true;
  std::string contents;
  // contents gathers every map name of both files for the final line, even when the check already
  // failed.
  for (int g = 0; g < 2; ++g) {
    contents += std::string(g == 0 ? "" : "; ") + groupNames[g] + " holds";
    // A wrong map count fails the check, but the names found are still listed.
    ok = ok && groups[g].maps.size() == kNrOfSubjects;
    for (std::size_t s = 0; s < groups[g].maps.size(); ++s) {
      const hostformats::VolumeMap& map = groups[g].maps[s];
      contents += std::string(s == 0 ? " \"" : ", \"") + map.name + "\"";
      // Maps beyond the third are only listed; the first three are checked by name and content.
      if (s < kNrOfSubjects) {
        const std::string wanted = std::string("Subject ") + kSubjects[s].id + ": " + kinds[g];
        // The subject's file must hold exactly its two maps, and the group map must equal map g of
        // that file in every value and every parameter.
        const bool same = subjects[s].maps.size() == 2 && map.values == subjects[s].maps[g].values &&
                          map.parameterValues == subjects[s].maps[g].parameterValues;
        ok = ok && map.name == wanted && same;
      }
    }
  }
  // A default scene: the writer changed only its seed, so the grid and the target block here are
  // the ones the subjects' files were made with.
  const granger_demo::SceneSpec spec;
  std::string hits;
  bool found = true;
  // Also bounded by the dGCM file's map count, so a short file is not read past its end; its wrong
  // count has already failed ok.
  for (int s = 0; s < kNrOfSubjects && s < static_cast<int>(groups[1].maps.size()); ++s) {
    const int h = targetHits(groups[1].maps[static_cast<std::size_t>(s)], spec);
    hits +=
        std::string(s == 0 ? "" : ", ") + std::to_string(h) + "/" + std::to_string(spec.targetBlock.voxels());
    // Integer form of "at least half": for a block of 27 voxels, 14 hits pass (28 >= 27) and 13
    // fail (26 < 27).
    found = found && h * 2 >= spec.targetBlock.voxels();
  }
  std::printf("verdict: each group map equals its subject's own map, in subject order: %s\n",
              ok ? "yes" : "no");
  std::printf("verdict: target-block voxels at or above the dGCM q=0.05 threshold per subject: %s\n",
              hits.c_str());
  // Both the content check and the target-block check must hold.
  const bool pass = ok && found;
  std::printf(
      "Cohortlag verdict: %s: %s; dGCM above threshold in the target block: %s (wanted: 3 maps per "
      "file in subject order, equal to the subjects' maps, at least half the target block per subject)\n",
      pass ? "PASS" : "FAIL", contents.c_str(), hits.c_str());
  return pass ? 0 : 1;
}
