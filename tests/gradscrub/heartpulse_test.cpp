// Heart-pulse detection and model on numpy-made pulse-rate channels (beats at varying spacing,
// a shape of its own per channel, EEG-like noise kept aside as the truth) at three heart rates;
// the medians and the rank-3 fit on their own; inputs without a usable heart pulse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "frame/text.h"
#include "numerics/linalg.h"
#include "plugins/gradscrub/heartpulse.h"
#include "tests/support/case_file.h"
#include "tests/support/compare.h"

namespace {

using gradscrub::HeartBeats;
using gradscrub::HeartPulseModel;

using Channels = std::vector<std::vector<double>>;

struct PulseCase {
  std::string name;
  float rate = 0.0f;
  int64_t samples = 0;
  Channels mixed, eeg; // samples + 1 values each, as the pipeline keeps them
  std::vector<double> beats;
};

template <typename Raw = int16_t>
Channels readChannels(const std::string& file, int channels, int64_t samples, double scale) {
  std::vector<Raw> raw(static_cast<std::size_t>(channels * samples));
  std::ifstream in(testsupport::fixturePath(file), std::ios::binary);
  in.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size() * sizeof(Raw)));
  EXPECT_TRUE(in.good()) << file;
  Channels out(static_cast<std::size_t>(channels),
               std::vector<double>(static_cast<std::size_t>(samples + 1), 0.0));
  for (int c = 0; c < channels; ++c)
    for (int64_t k = 0; k < samples; ++k)
      out[static_cast<std::size_t>(c)][static_cast<std::size_t>(k)] =
          raw[static_cast<std::size_t>(c * samples + k)] * scale;
  return out;
}

std::vector<PulseCase> pulseCases() {
  std::vector<PulseCase> cases;
  for (const testsupport::Case& c : testsupport::CaseFile("pulse_cases.txt").cases()) {
    PulseCase pc;
    pc.name = c.header.at(0);
    pc.rate = static_cast<float>(c.at("rate").at(0));
    pc.samples = static_cast<int64_t>(c.at("samples").at(0));
    const auto channels = static_cast<int>(c.at("channels").at(0));
    const double scale = c.at("scale").at(0);
    pc.mixed = readChannels("pulse_" + pc.name + ".i16", channels, pc.samples, scale);
    pc.eeg = readChannels("pulse_" + pc.name + "_eeg.i16", channels, pc.samples, scale);
    pc.beats = c.at("beats");
    cases.push_back(pc);
  }
  EXPECT_EQ(cases.size(), 3u);
  return cases;
}

HeartBeats detect(const Channels& channels, int64_t samples, float rate, std::vector<std::string>& log) {
  HeartBeats beats;
  gradscrub::detectHeartBeats({&channels, samples, rate}, beats, log);
  return beats;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

struct Match {
  int found = 0, truth = 0, matched = 0;
  double offset = 0.0;
};

// Detected beats against the true ones after removing the median offset; true beats where the
// detection function is not defined (within a period of the ends) are not counted.
Match matchBeats(const std::vector<double>& found, const std::vector<double>& truth, int period,
                 int64_t samples) {
  Match m;
  std::vector<double> offsets;
  for (double f : found) {
    double best = std::numeric_limits<double>::infinity();
    for (double t : truth)
      if (std::abs(f - t) < std::abs(best))
        best = f - t;
    offsets.push_back(best);
  }
  m.offset = median(offsets);
  std::vector<bool> used(found.size(), false);
  for (double t : truth) {
    const double expected = t + m.offset;
    if (expected < period || expected > static_cast<double>(samples - period - 1))
      continue;
    ++m.truth;
    for (std::size_t j = 0; j < found.size(); ++j) {
      if (!used[j] && std::abs(found[j] - expected) <= 3.0) {
        used[j] = true;
        ++m.matched;
        break;
      }
    }
  }
  m.found = static_cast<int>(found.size());
  return m;
}

double rmsBetween(const std::vector<double>& x, int64_t from, int64_t to) {
  double sum = 0.0;
  for (int64_t k = from; k < to; ++k)
    sum += x[static_cast<std::size_t>(k)] * x[static_cast<std::size_t>(k)];
  return std::sqrt(sum / static_cast<double>(to - from));
}

bool allZero(const std::vector<double>& x) {
  return std::all_of(x.begin(), x.end(), [](double v) { return v == 0.0; });
}

bool logHas(const std::vector<std::string>& log, const std::string& part) {
  return std::any_of(log.begin(), log.end(),
                     [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

TEST(HeartPulseDetection, FindsTheTrueBeatsAtEveryRate) {
  for (const PulseCase& pc : pulseCases()) {
    SCOPED_TRACE(pc.name);
    std::vector<std::string> log;
    const HeartBeats beats = detect(pc.mixed, pc.samples, pc.rate, log);
    const Match m = matchBeats(beats.positions, pc.beats, beats.period, pc.samples);
    EXPECT_GE(m.truth, 50);
    EXPECT_LE(m.truth - m.matched, 0.02 * m.truth) << "missed of " << m.truth;
    EXPECT_LE(m.found - m.matched, 0.02 * m.truth) << "extra of " << m.truth;
    // The heart period the autocorrelation found is within a tenth of the true mean interval.
    const double meanInterval =
        (pc.beats.back() - pc.beats.front()) / static_cast<double>(pc.beats.size() - 1);
    EXPECT_NEAR(beats.period, meanInterval, 0.1 * meanInterval);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(),
              frame::formatText("Heart pulsations per minute: %.2f", pc.rate * 60.0 / beats.period));
    EXPECT_EQ(log.back(), "Writing heart pulse triggers");
    EXPECT_EQ(beats.periodMin, static_cast<int>(std::floor(beats.period / std::sqrt(2.0) + 0.5)));
    EXPECT_EQ(beats.periodMax, static_cast<int>(std::floor(beats.period * std::sqrt(2.0) + 0.5)));
  }
}

TEST(HeartPulseDetection, TriggerTimesAreBeatsAtTheSinglePrecisionPeriodInMicroseconds) {
  HeartBeats beats;
  beats.positions = {0.0, 1.0, 250.0, 123457.0};
  const std::vector<double> times = gradscrub::heartPulseTriggerTimes(beats, 250.0f);
  const double period = static_cast<double>(1.0f / 250.0f);
  ASSERT_EQ(times.size(), 4u);
  for (std::size_t j = 0; j < times.size(); ++j)
    EXPECT_EQ(times[j], std::floor(beats.positions[j] * period * 1e6 + 0.5));
  EXPECT_EQ(times[1], 4000.0);
}

TEST(HeartPulseModel, LeavesAtMostThirtyPercentOfTheArtifactOverTheInnerCycles) {
  for (const PulseCase& pc : pulseCases()) {
    SCOPED_TRACE(pc.name);
    std::vector<std::string> log;
    const HeartBeats beats = detect(pc.mixed, pc.samples, pc.rate, log);
    HeartPulseModel model;
    ASSERT_TRUE(model.prepare(beats.positions, beats.period, pc.samples, log));
    const std::vector<double>& p = beats.positions;
    const auto from = static_cast<int64_t>(p[1]), to = static_cast<int64_t>(p[p.size() - 2]);
    for (std::size_t c = 0; c < pc.mixed.size(); ++c) {
      std::vector<double> x = pc.mixed[c];
      model.estimate(x.data(), static_cast<int64_t>(x.size()) - 1, static_cast<int>(c), log);
      std::vector<double> artifact(x.size()), residual(x.size());
      for (std::size_t k = 0; k < x.size(); ++k) {
        artifact[k] = pc.mixed[c][k] - pc.eeg[c][k];
        residual[k] = artifact[k] - x[k];
      }
      EXPECT_LE(rmsBetween(residual, from, to) / rmsBetween(artifact, from, to), 0.3) << "channel " << c;
      EXPECT_GE(model.lastKnee(), model.kneeMargin());
      EXPECT_LE(model.lastKnee(), 1.0 - model.kneeMargin());
      // No estimate before the first beat, from the last beat on, nor where the first cycle
      // starts and the last one ends (they keep the data there).
      const auto first = static_cast<std::size_t>(p.front()), last = static_cast<std::size_t>(p.back());
      EXPECT_TRUE(std::all_of(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(first + 1),
                              [](double v) { return v == 0.0; }));
      EXPECT_TRUE(std::all_of(x.begin() + static_cast<std::ptrdiff_t>(last - 1), x.end(),
                              [](double v) { return v == 0.0; }));
    }
    const std::vector<std::string> summary = model.summary(4);
    ASSERT_EQ(summary.size(), 2u);
    EXPECT_EQ(summary[0],
              frame::formatText("PulseModel: 4 channels X %d timepoints", static_cast<int>(pc.samples)));
    EXPECT_EQ(summary[1], frame::formatText("TimeCorrectedPulses: 4 channels X %d pulses X %d timepoints",
                                            static_cast<int>(p.size()) - 2, 2 * model.windowHalfWidth() + 1));
  }
}

TEST(HeartPulseDetection, EegWithoutHeartPulsesGivesNoBeatsAndNoEstimate) {
  for (const PulseCase& pc : pulseCases()) {
    SCOPED_TRACE(pc.name);
    // The noise alone, and the noise with its channels reversed in time.
    for (const bool reversed : {false, true}) {
      Channels noise = pc.eeg;
      if (reversed)
        for (std::vector<double>& x : noise)
          std::reverse(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(pc.samples));
      std::vector<std::string> log;
      const HeartBeats beats = detect(noise, pc.samples, pc.rate, log);
      EXPECT_TRUE(beats.positions.empty()) << beats.positions.size() << " beats";
      EXPECT_TRUE(logHas(log, "no heart pulses removed")) << log.back();
      HeartPulseModel model;
      EXPECT_FALSE(model.prepare(beats.positions, beats.period, pc.samples, log));
      std::vector<double> x = noise[0];
      model.estimate(x.data(), static_cast<int64_t>(x.size()) - 1, 0, log);
      EXPECT_TRUE(allZero(x));
      EXPECT_TRUE(model.summary(4).empty());
    }
  }
}

// The match gate: heart pulses at the EEG's RMS pass it, found within 3 samples; at half its RMS,
// where a model built on the beats found would leave more error than the pulses were, they are
// turned back with a log line naming the match (bench/gradscrub/pulse_levels.cpp has the figures).
TEST(HeartPulseDetection, GatePassesPulsesAtTheEegsRmsAndTurnsBackHalfOfIt) {
  int cases = 0;
  for (const testsupport::Case& c : testsupport::CaseFile("pulse_level_cases.txt").cases()) {
    SCOPED_TRACE(c.header.at(0));
    const auto samples = static_cast<int64_t>(c.at("samples").at(0));
    const auto rate = static_cast<float>(c.at("rate").at(0));
    const Channels mixed =
        readChannels("pulse_level_" + c.header.at(0) + ".i16", static_cast<int>(c.at("channels").at(0)),
                     samples, c.at("scale").at(0));
    std::vector<std::string> log;
    const HeartBeats beats = detect(mixed, samples, rate, log);
    if (c.at("level").at(0) < 1.0) {
      EXPECT_TRUE(beats.positions.empty()) << beats.positions.size() << " beats, match " << beats.match;
      EXPECT_TRUE(logHas(log, "match their template by")) << log.back();
    } else {
      const Match m = matchBeats(beats.positions, c.at("beats"), beats.period, samples);
      EXPECT_GE(m.matched, 0.95 * m.truth) << "of " << m.truth << ", match " << beats.match;
      EXPECT_LE(m.found - m.matched, 0.05 * m.truth);
    }
    ++cases;
  }
  EXPECT_EQ(cases, 6);
}

// Inputs without a usable heart pulse end with a log line, no beats and no crash or hang.
TEST(HeartPulseDetection, UnusableInputsEndWithALogLine) {
  const PulseCase pc = pulseCases().at(1);
  const auto shortLength = static_cast<int64_t>(8 * pc.rate);
  Channels flat(4, std::vector<double>(static_cast<std::size_t>(pc.samples + 1), 0.0));
  Channels constant(4, std::vector<double>(static_cast<std::size_t>(pc.samples + 1), 3.5));
  Channels allNaN(4, std::vector<double>(static_cast<std::size_t>(pc.samples + 1), std::nan("")));
  Channels tooShort = pc.mixed;
  for (std::vector<double>& x : tooShort)
    x.resize(static_cast<std::size_t>(shortLength + 1));
  Channels none;
  struct Row {
    const char* what;
    const Channels* channels;
    int64_t length;
    float rate;
    const char* says;
  };
  const Row rows[] = {
      {"flat", &flat, pc.samples, pc.rate, "No channel for the heart pulse detection"},
      {"constant", &constant, pc.samples, pc.rate, "No channel for the heart pulse detection"},
      {"not finite", &allNaN, pc.samples, pc.rate, "No channel for the heart pulse detection"},
      {"no channels", &none, pc.samples, pc.rate, "No channel for the heart pulse detection"},
      {"rate zero", &pc.mixed, pc.samples, 0.0f, "No channel for the heart pulse detection"},
      {"rate not finite", &pc.mixed, pc.samples, std::numeric_limits<float>::infinity(),
       "No channel for the heart pulse detection"},
      {"8 s", &tooShort, shortLength, pc.rate, "too short for the heart pulse detection"},
      {"fewer samples than said", &tooShort, pc.samples, pc.rate, "No channel for the heart pulse detection"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<std::string> log;
    HeartBeats beats;
    gradscrub::detectHeartBeats({row.channels, row.length, row.rate}, beats, log);
    EXPECT_TRUE(beats.positions.empty());
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find(row.says), std::string::npos) << log.back();
  }
}

// Short and odd inputs at the pulse rates the pipeline gives (250 to 500 per second): spikes,
// steps and noise of lengths around the shortest the detection takes end with beats or a log line,
// within the recording, and the model takes whatever beats come.
TEST(HeartPulseDetection, OddInputsNearTheShortestLengthEndCleanly) {
  uint64_t state = 99;
  const auto uniform = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5;
  };
  int modelled = 0;
  for (const float rate : {250.0f, 499.0f}) {
    for (const double seconds : {11.0, 12.0, 25.0}) {
      const auto length = static_cast<int64_t>(seconds * rate);
      for (int kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE(testing::Message() << rate << " per s, " << seconds << " s, kind " << kind);
        Channels ch(3, std::vector<double>(static_cast<std::size_t>(length + 1), 0.0));
        for (std::size_t c = 0; c < ch.size(); ++c)
          for (int64_t k = 0; k < length; ++k)
            ch[c][static_cast<std::size_t>(k)] = kind == 0 ? (k % 211 == 0 ? 5.0 : 0.01 * uniform())
                                                 : kind == 1
                                                     ? (k < length / 2 ? 1.0 : -1.0) + 1e-3 * uniform()
                                                     : uniform();
        std::vector<std::string> log;
        const HeartBeats beats = detect(ch, length, rate, log);
        ASSERT_FALSE(log.empty());
        for (const double p : beats.positions) {
          EXPECT_GE(p, 0.0);
          EXPECT_LT(p, static_cast<double>(length));
        }
        HeartPulseModel model;
        modelled += model.prepare(beats.positions, beats.period, length, log) ? 1 : 0;
        std::vector<double> x = ch[0];
        model.estimate(x.data(), length, 0, log);
        EXPECT_TRUE(std::all_of(x.begin(), x.end(), [](double v) { return std::isfinite(v); }));
      }
    }
  }
  // The regular spikes make beats and a model at least once.
  EXPECT_GT(modelled, 0);
}

TEST(HeartPulseDetection, LeavesOutFlatAndNonFiniteChannelsAndSaysWhich) {
  PulseCase pc = pulseCases().at(0);
  std::fill(pc.mixed[1].begin(), pc.mixed[1].end(), 0.0);
  pc.mixed[2][5000] = std::numeric_limits<double>::infinity();
  std::vector<std::string> log;
  const HeartBeats beats = detect(pc.mixed, pc.samples, pc.rate, log);
  EXPECT_TRUE(logHas(log, "Channel #1 is flat or not finite"));
  EXPECT_TRUE(logHas(log, "Channel #2 is flat or not finite"));
  const Match m = matchBeats(beats.positions, pc.beats, beats.period, pc.samples);
  EXPECT_LE(m.truth - m.matched, 0.02 * m.truth);
  EXPECT_LE(m.found - m.matched, 0.02 * m.truth);

  // The model leaves the non-finite and the flat channel without an estimate.
  HeartPulseModel model;
  ASSERT_TRUE(model.prepare(beats.positions, beats.period, pc.samples, log));
  for (const int c : {1, 2}) {
    std::vector<double> x = pc.mixed[static_cast<std::size_t>(c)];
    model.estimate(x.data(), static_cast<int64_t>(x.size()) - 1, c, log);
    EXPECT_TRUE(allZero(x)) << "channel " << c;
  }
  EXPECT_TRUE(logHas(log, "Channel #2 is not finite: no heart pulses removed from it."));
}

// A detection function of 10 000 samples at a heart period of 250 (Pmin 177, Pmax 354) that is
// zero but for a three-sample dip of the given depth at each position.
HeartBeats dips(const std::vector<std::pair<int, float>>& at) {
  HeartBeats beats;
  beats.period = 250;
  beats.periodMin = 177;
  beats.periodMax = 354;
  beats.detection.assign(10000, 0.0f);
  for (const auto& [p, depth] : at) {
    beats.detection[static_cast<std::size_t>(p)] = -depth;
    beats.detection[static_cast<std::size_t>(p - 1)] = -0.5f * depth;
    beats.detection[static_cast<std::size_t>(p + 1)] = -0.5f * depth;
  }
  return beats;
}

std::vector<std::pair<int, float>> everyFrom(int first, int last, int step, float depth) {
  std::vector<std::pair<int, float>> at;
  for (int p = first; p <= last; p += step)
    at.emplace_back(p, depth);
  return at;
}

std::vector<double> positionsOf(const std::vector<std::pair<int, float>>& at) {
  std::vector<double> p;
  for (const auto& a : at)
    p.push_back(a.first);
  std::sort(p.begin(), p.end());
  return p;
}

// Strong beats every 250 but for a gap of 1000 after 4800.
std::vector<std::pair<int, float>> gapAfter4800() {
  auto at = everyFrom(300, 4800, 250, 1.0f);
  const auto after = everyFrom(5800, 9800, 250, 1.0f);
  at.insert(at.end(), after.begin(), after.end());
  return at;
}

TEST(HeartBeatChains, ARegularSequenceIsOneChain) {
  const auto at = everyFrom(300, 9800, 250, 1.0f);
  HeartBeats beats = dips(at);
  EXPECT_EQ(gradscrub::beatsFromDetection(beats), positionsOf(at));
  EXPECT_TRUE(std::all_of(beats.ranks.begin(), beats.ranks.end(), [](int8_t r) { return r == -7; }));
}

TEST(HeartBeatChains, AStepFrom250To300IsBridged) {
  // ln(300 / 250) exceeds ln 2 / 4: the beats at the change are not regular, two chains form and
  // the path searches join them.
  auto at = everyFrom(300, 5050, 250, 1.0f);
  const auto after = everyFrom(5350, 9700, 300, 1.0f);
  at.insert(at.end(), after.begin(), after.end());
  HeartBeats beats = dips(at);
  EXPECT_EQ(gradscrub::beatsFromDetection(beats), positionsOf(at));
}

TEST(HeartBeatChains, AGapIsFilledAtTheDeepestMinimaNearTheSteps) {
  // Weaker minima lie near the expected steps in the gap and still weaker ones between them.
  const auto at = gapAfter4800();
  const std::vector<std::pair<int, float>> weak = {{5040, 0.3f}, {5305, 0.3f}, {5560, 0.3f}};
  const std::vector<std::pair<int, float>> weaker = {
      {4930, 0.05f}, {5180, 0.05f}, {5430, 0.05f}, {5680, 0.05f}};
  auto all = at;
  all.insert(all.end(), weak.begin(), weak.end());
  all.insert(all.end(), weaker.begin(), weaker.end());
  HeartBeats beats = dips(all);
  auto expected = at;
  expected.insert(expected.end(), weak.begin(), weak.end());
  EXPECT_EQ(gradscrub::beatsFromDetection(beats), positionsOf(expected));
}

TEST(HeartBeatChains, AGapWithoutMinimaJoinsTheChainsWithoutInventingBeats) {
  const auto at = gapAfter4800();
  HeartBeats beats = dips(at);
  EXPECT_EQ(gradscrub::beatsFromDetection(beats), positionsOf(at));
}

TEST(HeartBeatChains, EqualMinimaWithinTheShortestPeriodBlockEachOther) {
  // Two equal dips 100 apart are never marked; the regular beats around them are.
  auto at = everyFrom(300, 9800, 250, 1.0f);
  at.emplace_back(5110, 1.0f);
  at.emplace_back(5210, 1.0f);
  at.erase(std::remove_if(at.begin(), at.end(), [](const auto& a) { return a.first == 5050; }), at.end());
  HeartBeats beats = dips(at);
  gradscrub::beatsFromDetection(beats);
  int blocked = 0;
  for (std::size_t j = 0; j < beats.minima.size(); ++j) {
    if (beats.minima[j] == 5110 || beats.minima[j] == 5210) {
      EXPECT_EQ(beats.ranks[j], 0) << beats.minima[j];
      ++blocked;
    }
  }
  EXPECT_EQ(blocked, 2);
}

TEST(HeartBeatChains, NoMinimaNoChain) {
  HeartBeats beats = dips({});
  EXPECT_TRUE(gradscrub::beatsFromDetection(beats).empty());
  HeartBeats two = dips({{1000, 1.0f}, {1250, 1.0f}});
  EXPECT_TRUE(gradscrub::beatsFromDetection(two).empty());
}

// Beats at a given list of intervals, from sample 100 on.
std::vector<double> beatsAt(const std::vector<int>& intervals) {
  std::vector<double> beats{100.0};
  for (int i : intervals)
    beats.push_back(beats.back() + i);
  return beats;
}

TEST(HeartPulseModel, TemplateGridFollowsTheIntervals) {
  // P = 250, Imin = 200, R = 250, Imax = 300: Q = 1001, b = 0.1, H = 601 (windows of 1203).
  std::vector<int> intervals(40, 250);
  intervals[3] = 200;
  intervals[17] = 300;
  std::vector<std::string> log;
  HeartPulseModel model;
  const std::vector<double> beats = beatsAt(intervals);
  ASSERT_TRUE(model.prepare(beats, 250, static_cast<int64_t>(beats.back()) + 300, log));
  EXPECT_NEAR(model.typicalInterval(), 250.0, 0.05);
  EXPECT_EQ(model.templateLength(), 1001);
  EXPECT_NEAR(model.kneeMargin(), 0.1, 1e-3);
  EXPECT_EQ(model.windowHalfWidth(), 601);
}

// The model against a numpy replay of it (fixtures/make_pulse_model.py) on channels at about 50,
// 75 and 110 beats per minute: artifacts that keep their shape or stretch with the interval, on
// broadband noise or alpha, beats between samples, cycles reaching both ends of the channel, and
// equal intervals but one. Both sides take the same steps, so the template, typical interval,
// margin and knee agree to rounding, and the estimate to the fixture's resolution (2^-31 of its
// peak) plus rounding: 1e-8 of the peak leaves room for the rounding without letting a changed
// step through.
TEST(HeartPulseModel, MatchesTheNumpyReplay) {
  const std::vector<testsupport::Case> cases = testsupport::CaseFile("pulse_model_cases.txt").cases();
  ASSERT_EQ(cases.size(), 5u);
  for (const testsupport::Case& c : cases) {
    const std::string name = c.header.at(0);
    SCOPED_TRACE(name);
    const auto channels = static_cast<int>(c.at("channels").at(0));
    const auto samples = static_cast<int64_t>(c.at("samples").at(0));
    const Channels input =
        readChannels("pulse_model_" + name + ".i16", channels, samples, c.at("scale").at(0));
    const Channels expected =
        readChannels<int32_t>("pulse_model_" + name + "_est.i32", channels, samples, 1.0);
    std::vector<std::string> log;
    HeartPulseModel model;
    ASSERT_TRUE(model.prepare(c.at("beats"), static_cast<int>(c.at("period").at(0)), samples, log));
    EXPECT_EQ(model.templateLength(), static_cast<int>(c.at("Q").at(0)));
    EXPECT_EQ(model.windowHalfWidth(), static_cast<int>(c.at("H").at(0)));
    EXPECT_CLOSE(model.typicalInterval(), c.at("R").at(0), testsupport::absolute(1e-12));
    EXPECT_CLOSE(model.kneeMargin(), c.at("b").at(0), testsupport::absolute(1e-12));
    for (int ch = 0; ch < channels; ++ch) {
      SCOPED_TRACE(ch);
      const auto at = static_cast<std::size_t>(ch);
      std::vector<double> x = input[at];
      model.estimate(x.data(), samples, ch, log);
      x.pop_back();
      EXPECT_CLOSE(model.lastKnee(), c.at("knee").at(at), testsupport::absolute(1e-9));
      const double scale = c.at("estscale").at(at);
      std::vector<double> want(static_cast<std::size_t>(samples));
      for (std::size_t k = 0; k < want.size(); ++k)
        want[k] = expected[at][k] * scale;
      EXPECT_ALL_CLOSE(x, want, testsupport::absolute(1e-8 * std::ldexp(scale, 30)));
    }
  }
}

TEST(HeartPulseModel, DegenerateIntervalsKeepTheTemplateBounded) {
  struct Row {
    const char* what;
    std::vector<int> intervals;
  };
  std::vector<int> nearMinimum(60, 200);
  nearMinimum[10] = 260;
  const Row rows[] = {{"all equal", std::vector<int>(30, 210)}, {"typical at the shortest", nearMinimum}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::vector<double> beats = beatsAt(row.intervals);
    const auto length = static_cast<int64_t>(beats.back()) + 400;
    std::vector<double> x(static_cast<std::size_t>(length));
    for (std::size_t k = 0; k < x.size(); ++k)
      x[k] = std::sin(0.05 * static_cast<double>(k)) + 0.3 * std::cos(0.31 * static_cast<double>(k));
    std::vector<std::string> log;
    HeartPulseModel model;
    ASSERT_TRUE(model.prepare(beats, 210, length, log));
    const auto n = static_cast<double>(row.intervals.size());
    const double bytes = 8.0 * model.templateLength() * (n + 2.4 * (n - 1) + 3.0);
    EXPECT_LE(bytes, HeartPulseModel::kMaxWorkBytes);
    EXPECT_LE(model.templateLength(), 16 * 260 + 1);
    EXPECT_GE(model.templateLength(), 5);
    EXPECT_EQ(model.templateLength() % 2, 1);
    model.estimate(x.data(), static_cast<int64_t>(x.size()), 0, log);
    EXPECT_TRUE(std::all_of(x.begin(), x.end(), [](double v) { return std::isfinite(v); }));
    EXPECT_FALSE(allZero(x));
    // A copy of another length than the model's gets no estimate.
    std::vector<double> other(x.size() + 7, 1.0);
    model.estimate(other.data(), static_cast<int64_t>(other.size()), 0, log);
    EXPECT_TRUE(allZero(other));
  }
}

TEST(HeartPulseModel, RefusesTooFewOrDisorderedBeats) {
  struct Row {
    const char* what;
    std::vector<double> beats;
    const char* says;
  };
  const Row rows[] = {
      {"none", {}, "Too few heart pulses for a heart pulse model (0)"},
      {"three", {100, 300, 500}, "Too few heart pulses for a heart pulse model (3)"},
      {"out of order", {100, 300, 250, 500, 700}, "The heart pulses are out of order"},
      {"repeated", {100, 300, 300, 500, 700}, "The heart pulses are out of order"},
      {"past the end", {100, 300, 500, 700, 5000}, "The heart pulses are out of order"},
      {"not finite", {100, 300, std::nan(""), 700, 900}, "The heart pulses are out of order"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<std::string> log;
    HeartPulseModel model;
    EXPECT_FALSE(model.prepare(row.beats, 200, 1000, log));
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find(row.says), std::string::npos) << log.back();
    std::vector<double> x(1000, 1.0);
    model.estimate(x.data(), static_cast<int64_t>(x.size()), 0, log);
    EXPECT_TRUE(allZero(x));
  }
}

// The centre is the value at which the count from below reaches n / 2, the lower middle value, to
// within a bin of the first histogram (mean +- sigma in 1000 bins): here the bins hold fewer than
// five values from the first round on.
TEST(RobustCentre, FindsTheLowerMiddleValueWithinItsResolution) {
  std::vector<double> v;
  uint64_t state = 12345;
  for (int i = 0; i < 2001; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const double u = static_cast<double>(state >> 11) / 9007199254740992.0;
    v.push_back(100.0 + 40.0 * u * u);
  }
  std::vector<double> sorted = v;
  std::sort(sorted.begin(), sorted.end());
  double mean = 0.0, squares = 0.0;
  for (double x : v) {
    mean += x / static_cast<double>(v.size());
    squares += x * x / static_cast<double>(v.size());
  }
  const double bin = 2.0 * std::sqrt(squares - mean * mean) / 1000.0;
  EXPECT_NEAR(gradscrub::robustCentre(v.data(), static_cast<int64_t>(v.size())), sorted[v.size() / 2 - 1],
              bin);
}

TEST(RobustCentre, DefinesItsBinForTinyAndDegenerateCounts) {
  struct Row {
    const char* what;
    std::vector<double> values;
    double centre, tolerance;
  };
  const double nan = std::nan("");
  const Row rows[] = {
      {"none", {}, 0.0, 0.0},
      {"one", {7.0}, 7.0, 0.0},
      {"two", {1.0, 3.0}, 1.0, 0.01},
      {"three", {1.0, 2.0, 30.0}, 1.0, 0.05},
      {"four", {4.0, 1.0, 3.0, 2.0}, 2.0, 0.01},
      {"equal", {5.0, 5.0, 5.0, 5.0}, 5.0, 0.0},
      {"with a NaN", {nan, 4.0, 4.0, 4.0}, 4.0, 0.0},
      {"only NaN", {nan, nan}, 0.0, 0.0},
      {"one outlier", {200, 200, 200, 200, 200, 200, 200, 200, 200, 260}, 200.0, 0.05},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const double centre = gradscrub::robustCentre(row.values.data(), static_cast<int64_t>(row.values.size()));
    EXPECT_TRUE(std::isfinite(centre));
    EXPECT_NEAR(centre, row.centre, row.tolerance);
  }
}

TEST(SortedMedian, ReturnsTheUpperMiddleOfAnEvenCount) {
  std::vector<double> even{4.0, 1.0, 3.0, 2.0};
  EXPECT_EQ(gradscrub::sortedMedian(even.data(), 4), 3.0);
  std::vector<double> odd{9.0, -1.0, 5.0};
  EXPECT_EQ(gradscrub::sortedMedian(odd.data(), 3), 5.0);
  std::vector<double> one{2.5};
  EXPECT_EQ(gradscrub::sortedMedian(one.data(), 1), 2.5);
  EXPECT_EQ(gradscrub::sortedMedian(nullptr, 0), 0.0);
}

// A dense matrix, row by row.
struct Dense {
  int rows, cols;
  std::vector<double> values;
  Dense(int r, int c) : rows(r), cols(c), values(static_cast<std::size_t>(r * c), 0.0) {}
  double& operator()(int i, int k) { return values[static_cast<std::size_t>(i * cols + k)]; }
  double operator()(int i, int k) const { return values[static_cast<std::size_t>(i * cols + k)]; }
};

// Fits the rank-3 model to a and returns the model's largest distance from best; model and
// residual must add up to a.
double rank3Distance(const Dense& a, const Dense& best) {
  std::vector<double> data(a.values), model;
  if (!gradscrub::fitRank3Model(data, model, a.rows, a.cols)) {
    ADD_FAILURE() << "the rank-3 fit did not settle";
    return INFINITY;
  }
  double worst = 0.0;
  for (std::size_t at = 0; at < data.size(); ++at) {
    worst = std::max(worst, std::abs(model[at] - best.values[at]));
    EXPECT_NEAR(model[at] + data[at], a.values[at], 1e-9);
  }
  return worst;
}

// sum over j < 3 of strength[j] u_j v_j^T, from the columns of u (rows x 3 or more) and v.
Dense firstThree(const Dense& u, const std::vector<double>& strength, const Dense& v) {
  Dense m(u.rows, v.rows);
  for (int i = 0; i < u.rows; ++i)
    for (int k = 0; k < v.rows; ++k)
      for (int j = 0; j < 3; ++j)
        m(i, k) += u(i, j) * strength[static_cast<std::size_t>(j)] * v(k, j);
  return m;
}

// The rank-3 model against the truncated singular value decomposition of the same rows (the
// toolkit's decomposition, by Eigen).
TEST(Rank3Model, MatchesTheTruncatedSvd) {
  const int rows = 30, cols = 41;
  Dense a(rows, cols);
  for (int i = 0; i < rows; ++i)
    for (int k = 0; k < cols; ++k)
      a(i, k) = 5.0 * std::sin(0.2 * k) * (1.0 + 0.1 * i) + 2.0 * std::cos(0.45 * k + i) +
                0.7 * std::sin(1.3 * k) * std::cos(0.3 * i) + 0.05 * std::sin(7.1 * i * k + 1.0);
  // 1-based copies: U replaces the matrix.
  std::vector<std::vector<double>> uRows(rows + 1, std::vector<double>(cols + 1)),
      vRows(cols + 1, std::vector<double>(cols + 1));
  std::vector<double*> u1(rows + 1), v1(cols + 1);
  for (int i = 0; i <= rows; ++i)
    u1[static_cast<std::size_t>(i)] = uRows[static_cast<std::size_t>(i)].data();
  for (int k = 0; k <= cols; ++k)
    v1[static_cast<std::size_t>(k)] = vRows[static_cast<std::size_t>(k)].data();
  for (int i = 0; i < rows; ++i)
    for (int k = 0; k < cols; ++k)
      u1[static_cast<std::size_t>(i + 1)][k + 1] = a(i, k);
  std::vector<double> w(static_cast<std::size_t>(cols + 1));
  numerics::svdDecompose(u1.data(), rows, cols, w.data(), v1.data());
  ASSERT_FALSE(numerics::svdNotConverged<double>());
  Dense u(rows, 3), v(cols, 3);
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < rows; ++i)
      u(i, j) = u1[static_cast<std::size_t>(i + 1)][j + 1];
    for (int k = 0; k < cols; ++k)
      v(k, j) = v1[static_cast<std::size_t>(k + 1)][j + 1];
  }
  const Dense best = firstThree(u, {w[1], w[2], w[3]}, v);
  EXPECT_LT(rank3Distance(a, best), 1e-3 * w[1] / std::sqrt(double(rows * cols)));
}

// Orthonormal columns from the columns of m, by modified Gram-Schmidt.
Dense orthonormalColumns(Dense m) {
  for (int j = 0; j < m.cols; ++j) {
    for (int p = 0; p < j; ++p) {
      double dot = 0.0;
      for (int i = 0; i < m.rows; ++i)
        dot += m(i, p) * m(i, j);
      for (int i = 0; i < m.rows; ++i)
        m(i, j) -= dot * m(i, p);
    }
    double norm = 0.0;
    for (int i = 0; i < m.rows; ++i)
      norm += m(i, j) * m(i, j);
    norm = std::sqrt(norm);
    for (int i = 0; i < m.rows; ++i)
      m(i, j) /= norm;
  }
  return m;
}

// Two nearly equal strengths make the power iteration creep (about 350 steps here; cycles with
// strong narrow-band EEG do the same); the fit still settles, on the three strongest components.
TEST(Rank3Model, SettlesWhenTwoComponentsAreAlmostEquallyStrong) {
  const int rows = 40, cols = 60;
  Dense seedRows(rows, 4), seedCols(cols, 4);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < 4; ++j)
      seedRows(i, j) = std::sin(0.37 * (i + 1) * (j + 1) + j);
  for (int k = 0; k < cols; ++k)
    for (int j = 0; j < 4; ++j)
      seedCols(k, j) = std::cos(0.23 * (k + 1) * (j + 2) + 0.5 * j);
  const Dense u = orthonormalColumns(seedRows), v = orthonormalColumns(seedCols);
  const std::vector<double> strength{10.0, 1.0, 0.999, 0.3};
  Dense a(rows, cols);
  for (int i = 0; i < rows; ++i)
    for (int k = 0; k < cols; ++k)
      for (int j = 0; j < 4; ++j)
        a(i, k) += u(i, j) * strength[static_cast<std::size_t>(j)] * v(k, j);
  EXPECT_LT(rank3Distance(a, firstThree(u, strength, v)), 1e-2 * strength[3] / std::sqrt(double(rows)));
}

TEST(Rank3Model, HandlesAZeroFirstColumnAndAZeroMatrix) {
  // Rank one with a zero first column: the whole matrix is the model.
  std::vector<double> data(6 * 5), model;
  for (int i = 0; i < 6; ++i)
    for (int k = 1; k < 5; ++k)
      data[static_cast<std::size_t>(i * 5 + k)] = (i + 1.0) * k;
  const std::vector<double> original = data;
  ASSERT_TRUE(gradscrub::fitRank3Model(data, model, 6, 5));
  for (std::size_t j = 0; j < data.size(); ++j) {
    EXPECT_NEAR(model[j], original[j], 1e-9);
    EXPECT_NEAR(data[j], 0.0, 1e-9);
  }
  std::vector<double> zeros(12, 0.0);
  ASSERT_TRUE(gradscrub::fitRank3Model(zeros, model, 3, 4));
  EXPECT_TRUE(allZero(model));
}

} // namespace
