// The Cohortlag demo's subjects, shared by the file writer, the verdict and the tests.
#pragma once

#include <cstdint>
#include <string>

namespace cohortlag_demo {

struct Subject {
  const char* id;
  const char* folder;
  uint32_t seed; // of the subject's synthetic VTC
};

inline constexpr Subject kSubjects[] = {{"S01", "s01", 11}, {"S02", "s02", 12}, {"S03", "s03", 13}};

// Writes "<folder>/run1.vtc" (the Leadlag synthetic scene with the seed: a target block that
// follows the seed region one volume later) linking "task.prt" beside it, whose condition "Rest"
// covers volumes 1 to 10 and "Task" volumes 11 to 120. The folder is made when missing.
bool writeSubjectFiles(const std::string& folder, uint32_t seed, std::string& error);

} // namespace cohortlag_demo
