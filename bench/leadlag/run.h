// What the Leadlag benchmarks share: the synthetic scene's VTC written outside the process, the
// plug-in loaded into the simulated host with a scene and VOIs, and the answers of one run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "bench/support/process.h"
#include "formats/vtc.h"
#include "granger/demo/synthetic.h"
#include "hostsim/runner/loader.h"

namespace leadlag_bench {

// A VOI: its name and its voxels' anatomical coordinate triples.
using Voi = std::pair<std::string, std::vector<int32_t>>;

// Written by a child, so that a large VTC's samples never count towards this process's peak.
inline bool writeVtcInChild(const std::string& path, const granger_demo::SceneSpec& spec) {
  return benchsupport::inChild([&] {
    std::string error;
    const bool ok = formats::writeVtc(path, granger_demo::makeSceneVtc(spec), error);
    if (!ok)
      std::fprintf(stderr, "leadlag bench: %s\n", error.c_str());
    return ok;
  });
}

// Leadlag.so in the full simulated host over a synthetic anatomy of `anatomy` voxels a side, with
// the VTC `linked` linked, the VOIs loaded and initPlugin called. False, with `error`, when a step
// failed.
inline bool openScene(hostsim::PluginSession& session, const std::string& anatomy, const std::string& linked,
                      const std::vector<Voi>& vois, std::string& error) {
  if (!session.load(LEADLAG_PLUGIN_FILE, hostsim::builtHostPath("Sylvane.exe", "full"), error) ||
      !session.apply({"vmr", "synthetic", "anatomy.vmr", anatomy, anatomy, anatomy}, error) ||
      !session.apply({"vtc", "link", linked}, error))
    return false;
  for (const Voi& voi : vois) {
    std::vector<std::string> words = {"vois", "region", voi.first};
    for (const int32_t c : voi.second)
      words.push_back(std::to_string(c));
    if (!session.apply(words, error))
      return false;
  }
  if (!session.object().initPlugin()) {
    error = "initPlugin failed";
    return false;
  }
  return true;
}

// The answers of one run: `voiAnswers` at the VOI prompt, manual intervals, one condition "All"
// over volumes 1 to `last` of `vtc`, saved with the prefix `prefix` (a path).
inline void queueRun(hostsim::HostControl& control, const std::vector<int>& voiAnswers,
                     const std::string& vtc, int last, const std::string& prefix) {
  using hostsim::Answer;
  for (const int v : voiAnswers)
    control.queueAnswer(Answer::ofInteger(v));
  for (const Answer& a :
       {Answer::ofInteger(1), Answer::ofText("All"), Answer::ofOpenFile(vtc), Answer::ofInteger(1),
        Answer::ofInteger(last), Answer::cancelOf(hostsim::AnswerKind::OpenFile), Answer::ofText(""),
        Answer::ofSaveFile(prefix)})
    control.queueAnswer(a);
}

} // namespace leadlag_bench
