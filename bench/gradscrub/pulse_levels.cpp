// How the heart-pulse detection and its match gate behave with heart pulses of 0, 0.5, 1, 2 and 4
// times the EEG's rms: the figures the gate's threshold is chosen from.
//
// Part A, at the pulse rate (the channels as the pipeline hands them to the detection: 250 samples
// per second, band-passed 1 to 35 Hz by the plug-in's own filters): EEG of three kinds (broadband
// with some alpha, strong narrow-band alpha, white), heart pulses of two shape families with a mix
// of their own per channel, beats at 50 to 115 per minute whose spacing swings and jitters, 4 to 32
// channels, 20 s to 3 min, two seeds each. Per case: the beats the detection finds before the gate,
// how many of the true beats they hit (within 3 and 10 samples after the median offset), the match
// the gate compares with its threshold and what the model built on those beats leaves of the
// pulses (PULSE_LEVELS_CASES=1 lists every case).
// Part B (--whole_runs, or --whole_runs_only): whole runs through the simulated host on the demo's
// in-scanner recording (8 channels, 90 s at 5 kHz, gradient bursts) at three TRs, its heart pulses
// scaled per channel to each level: the beats in "HeartPulseTriggers" against the true ones and
// whether the gate let them through (the match is logged only when it turns them back).
//
//   gradscrub_pulse_levels [--whole_runs | --whole_runs_only] [--threshold=<t>]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "formats/bytes.h"
#include "formats/prt.h"
#include "hostsim/runner/loader.h"
#include "plugins/gradscrub/demo/synthetic.h"
#include "plugins/gradscrub/filters.h"
#include "plugins/gradscrub/heartpulse.h"
#include "safefile/safefile.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kLevels[] = {0.0, 0.5, 1.0, 2.0, 4.0};

using Channels = std::vector<std::vector<double>>;

using gradscrub_demo::Random;

// Band-passes x 1 to 35 Hz as the pipeline does (high-pass at 1 Hz and low-pass at 35 Hz, order 3).
void bandPass(std::vector<double>& x, double fs) {
  int n = 4;
  while ((int64_t{1} << n) < static_cast<int64_t>(x.size()) + 10)
    ++n;
  std::vector<double> buffer(std::size_t{1} << n, 0.0);
  std::copy(x.begin(), x.end(), buffer.begin());
  for (const auto& [kind, hz] :
       {std::pair{gradscrub::FilterKind::HighPass, 1.0}, std::pair{gradscrub::FilterKind::LowPass, 35.0}}) {
    gradscrub::clearFilterStages();
    gradscrub::addFilterStage(kind, hz * 2.0 / fs, 3.0);
    gradscrub::applyFilterStages(buffer.data(), n, static_cast<int64_t>(x.size()));
  }
  std::copy(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(x.size()), x.begin());
}

double rms(const std::vector<double>& x) {
  double sum = 0.0;
  for (double v : x)
    sum += v * v;
  return std::sqrt(sum / static_cast<double>(x.size()));
}

enum class Eeg { Broadband, Alpha, White };
const char* eegName(Eeg e) {
  return e == Eeg::Broadband ? "broadband" : e == Eeg::Alpha ? "alpha" : "white";
}

// EEG of a kind at fs: slow activity (a pole at 5 Hz), alpha near 10 Hz as resonant noise and
// white noise, in proportions of the kind.
std::vector<double> eeg(Eeg kind, std::size_t samples, double fs, Random& r) {
  const double slowRms = kind == Eeg::Broadband ? 3.0 : kind == Eeg::Alpha ? 1.5 : 0.0;
  const double alphaRms = kind == Eeg::Broadband ? 2.0 : kind == Eeg::Alpha ? 6.0 : 0.0;
  const double white = kind == Eeg::White ? 3.0 : 0.7;
  const double alphaHz = 9.4 + 1.2 * r.uniform();
  const double radius = std::exp(-kPi * 1.0 / fs);
  const double a1 = 2.0 * radius * std::cos(2.0 * kPi * alphaHz / fs), a2 = -radius * radius;
  const double gain = (1.0 - a2) / ((1.0 + a2) * ((1.0 - a2) * (1.0 - a2) - a1 * a1));
  const double drive = alphaRms / std::sqrt(gain);
  const double pole = std::exp(-2.0 * kPi * 5.0 / fs);
  double x1 = 0, x2 = 0, slow = slowRms * r.normal();
  std::vector<double> out(samples);
  for (std::size_t k = 0; k < samples + 1000; ++k) {
    const double alpha = a1 * x1 + a2 * x2 + drive * r.normal();
    x2 = x1;
    x1 = alpha;
    slow = pole * slow + slowRms * std::sqrt(1.0 - pole * pole) * r.normal();
    if (k >= 1000)
      out[k - 1000] = alpha + slow + white * r.normal();
  }
  return out;
}

// Beats from first on, their spacing swinging slowly and jittering, in seconds.
std::vector<double> beatTimes(double bpm, double seconds, Random& r) {
  std::vector<double> t{0.3 + 0.7 * r.uniform()};
  const double phase = 2.0 * kPi * r.uniform();
  for (int j = 0;; ++j) {
    const double rr = 60.0 / bpm * (1.0 + 0.07 * std::sin(2.0 * kPi * j / 17.0 + phase) + 0.02 * r.normal());
    if (t.back() + rr >= seconds - 0.7)
      break;
    t.push_back(t.back() + rr);
  }
  return t;
}

// One channel's heart pulses: a sharp peak, a broad lobe of the other sign and a damped 6 Hz wave
// (family 0), or three damped rhythms under one envelope (family 1), mixed by weights of the
// channel; each beat's size varies a little and swings with breathing.
std::vector<double> pulses(const std::vector<double>& beats, int family, std::size_t samples, double fs,
                           Random& r) {
  double w[3];
  for (double& v : w)
    v = (r.uniform() < 0.5 ? -1.0 : 1.0) * (0.3 + r.uniform());
  std::vector<double> out(samples, 0.0);
  const auto bump = [](double tau, double centre, double width) {
    return std::exp(-((tau - centre) / width) * ((tau - centre) / width));
  };
  for (const double b : beats) {
    const double size = (1.0 + 0.05 * r.normal()) * (1.0 + 0.08 * std::sin(2.0 * kPi * b / 4.7));
    const auto from = static_cast<std::size_t>(std::max(0.0, std::ceil((b - 0.05) * fs)));
    for (std::size_t k = from; k < samples && k < (b + 0.6) * fs; ++k) {
      const double tau = static_cast<double>(k) / fs - b;
      double v;
      if (family == 0) {
        v = w[0] * bump(tau, 0.20, 0.025) + w[1] * bump(tau, 0.30, 0.06) +
            w[2] * std::sin(2.0 * kPi * 6.0 * tau) * bump(tau, 0.32, 0.09);
      } else {
        const double envelope = tau < 0.0 || tau >= 0.55 ? 0.0 : std::pow(std::sin(kPi * tau / 0.55), 2.0);
        v = envelope *
            (w[0] * std::sin(2.0 * kPi * 4.0 * tau) + w[1] * std::sin(2.0 * kPi * 6.5 * tau + 1.0) +
             w[2] * std::cos(2.0 * kPi * 2.3 * tau));
      }
      out[k] += size * v;
    }
  }
  return out;
}

// Found beats against the true ones (same unit) after removing the median offset: how many true
// beats have a found one within tolerance, and how many found ones are left over.
struct Hits {
  int truth = 0, hit = 0, extra = 0;
};
Hits hits(const std::vector<double>& found, const std::vector<double>& truth, double tolerance, double from,
          double to) {
  Hits h;
  if (found.empty()) {
    for (double t : truth)
      h.truth += t >= from && t <= to ? 1 : 0;
    return h;
  }
  std::vector<double> offsets;
  for (double f : found) {
    double best = 1e300;
    for (double t : truth)
      best = std::abs(f - t) < std::abs(best) ? f - t : best;
    offsets.push_back(best);
  }
  std::nth_element(offsets.begin(), offsets.begin() + static_cast<std::ptrdiff_t>(offsets.size() / 2),
                   offsets.end());
  const double offset = offsets[offsets.size() / 2];
  std::vector<bool> used(found.size(), false);
  for (double t : truth) {
    if (t + offset < from || t + offset > to)
      continue;
    ++h.truth;
    for (std::size_t j = 0; j < found.size(); ++j) {
      if (!used[j] && std::abs(found[j] - t - offset) <= tolerance) {
        used[j] = true;
        ++h.hit;
        break;
      }
    }
  }
  h.extra = static_cast<int>(std::count(used.begin(), used.end(), false));
  return h;
}

struct Outcome {
  double level = 0.0;
  std::string label;
  int found = 0;      // beats before the gate
  Hits hits;          // within 3 samples
  Hits loose;         // within 10 samples
  double match = 0.0; // -1: no beats to match
  double left = NAN;  // median over the channels of the pulses' rms the model leaves; NaN: no model
};

double quantile(std::vector<double> v, double q) {
  if (v.empty())
    return NAN;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(std::floor(q * static_cast<double>(v.size() - 1) + 0.5))];
}

void summarise(const std::vector<Outcome>& outcomes, double threshold) {
  std::printf(
      "\n| pulses / EEG rms | cases | beats found (cases with any) | true beats hit within 3 (10) "
      "samples | match min / 5 %% / median / max | through the gate at %.2f | pulses left by the model, "
      "median through / turned back |\n|---|---|---|---|---|---|---|\n",
      threshold);
  for (const double level : kLevels) {
    int cases = 0, withBeats = 0, through = 0;
    long truth = 0, hit = 0, loose = 0, found = 0;
    std::vector<double> matches, leftThrough, leftBack;
    for (const Outcome& o : outcomes) {
      if (o.level != level)
        continue;
      ++cases;
      found += o.found;
      truth += o.hits.truth;
      hit += o.hits.hit;
      loose += o.loose.hit;
      if (o.found == 0)
        continue;
      ++withBeats;
      matches.push_back(o.match);
      through += o.match >= threshold ? 1 : 0;
      if (!std::isnan(o.left))
        (o.match >= threshold ? leftThrough : leftBack).push_back(o.left);
    }
    char hitText[64] = "-", leftText[64] = "-";
    if (level > 0) {
      std::snprintf(hitText, sizeof hitText, "%ld (%ld) of %ld", hit, loose, truth);
      std::snprintf(leftText, sizeof leftText, "%.0f %% / %.0f %%", 100 * quantile(leftThrough, 0.5),
                    100 * quantile(leftBack, 0.5));
    }
    std::printf("| %.1f | %d | %ld (%d) | %s | %.2f / %.2f / %.2f / %.2f | %d of %d | %s |\n", level, cases,
                found, withBeats, hitText, quantile(matches, 0.0), quantile(matches, 0.05),
                quantile(matches, 0.5), quantile(matches, 1.0), through, cases, leftText);
  }
}

// ---- Part A ----------------------------------------------------------------------------------

// What the heart-pulse model built on these beats leaves of the pulses over its inner cycles,
// rms(pulses - estimate) / rms(pulses): below 1 the removal helps, above 1 it adds more error than
// it takes away. The median over the channels; NaN without a model.
double leftByModel(const std::vector<double>& beats, int period, const Channels& mixed,
                   const Channels& background, std::size_t samples) {
  gradscrub::HeartPulseModel model;
  std::vector<std::string> log;
  if (!model.prepare(beats, period, static_cast<int64_t>(samples), log))
    return NAN;
  const auto from = static_cast<std::size_t>(beats[1]),
             to = static_cast<std::size_t>(beats[beats.size() - 2]);
  std::vector<double> left;
  for (std::size_t c = 0; c < mixed.size(); ++c) {
    std::vector<double> x = mixed[c];
    model.estimate(x.data(), static_cast<int64_t>(samples), static_cast<int>(c), log);
    double error = 0.0, pulse = 0.0;
    for (std::size_t k = from; k < to; ++k) {
      const double p = mixed[c][k] - background[c][k];
      error += (p - x[k]) * (p - x[k]);
      pulse += p * p;
    }
    left.push_back(std::sqrt(error / pulse));
  }
  std::nth_element(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(left.size() / 2), left.end());
  return left[left.size() / 2];
}

std::vector<Outcome> pulseRateCases() {
  const double fs = 250.0;
  std::vector<Outcome> outcomes;
  for (const double bpm : {50.0, 70.0, 90.0, 115.0})
    for (const Eeg kind : {Eeg::Broadband, Eeg::Alpha, Eeg::White})
      for (const int channels : {4, 8, 32})
        for (const double seconds : {20.0, 60.0, 180.0})
          for (int seed = 0; seed < 2; ++seed) {
            Random r(static_cast<uint64_t>(bpm * 1000 + channels * 10 + seconds * 100000 + seed) *
                         2654435761ull +
                     static_cast<uint64_t>(kind));
            const auto samples = static_cast<std::size_t>(seconds * fs);
            const std::vector<double> beats = beatTimes(bpm, seconds, r);
            Channels background, heart;
            for (int c = 0; c < channels; ++c) {
              background.push_back(eeg(kind, samples, fs, r));
              bandPass(background.back(), fs);
              heart.push_back(pulses(beats, seed, samples, fs, r));
              bandPass(heart.back(), fs);
            }
            for (const double level : kLevels) {
              Channels mixed(static_cast<std::size_t>(channels), std::vector<double>(samples + 1, 0.0));
              for (int c = 0; c < channels; ++c) {
                const double scale = level * rms(background[c]) / rms(heart[c]);
                for (std::size_t k = 0; k < samples; ++k)
                  mixed[c][k] = static_cast<float>(background[c][k] + scale * heart[c][k]);
              }
              gradscrub::HeartBeats found;
              std::vector<std::string> log;
              gradscrub::detectHeartBeats({&mixed, static_cast<int64_t>(samples), static_cast<float>(fs)},
                                          found, log);
              Outcome o;
              o.level = level;
              char label[96];
              std::snprintf(label, sizeof label, "%g bpm, %s, %d ch, %g s, seed %d", bpm, eegName(kind),
                            channels, seconds, seed);
              o.label = label;
              // The beats before the gate: the chains of the detection function it left.
              std::vector<double> positions = found.positions;
              if (positions.empty() && !found.detection.empty()) {
                gradscrub::HeartBeats again = found;
                positions = gradscrub::beatsFromDetection(again);
              }
              o.found = static_cast<int>(positions.size());
              o.match = positions.empty() ? -1.0 : found.match;
              std::vector<double> truth;
              for (double b : beats)
                truth.push_back(b * fs);
              if (level > 0) {
                const double to = static_cast<double>(samples) - found.period - 1;
                o.hits = hits(positions, truth, 3.0, found.period, to);
                o.loose = hits(positions, truth, 10.0, found.period, to);
                o.left = leftByModel(positions, found.period, mixed, background, samples);
              }
              outcomes.push_back(o);
            }
          }
  return outcomes;
}

// ---- Part B ----------------------------------------------------------------------------------

// The demo's recording with its heart pulses scaled per channel to level times the EEG's rms (both
// band-passed 1 to 35 Hz), written as a float32 interleaved CTC.
bool writeScaled(const gradscrub_demo::RecordingSpec& spec, double level, const std::string& path,
                 gradscrub_demo::RecordingTruth& truth) {
  gradscrub_demo::RecordingGenerator generator(spec);
  truth = generator.truth();
  const auto channels = static_cast<std::size_t>(truth.channels);
  const auto samples = static_cast<std::size_t>(truth.samples);
  std::vector<float> r(channels * samples), e(channels * samples), p(channels * samples);
  generator.next(truth.samples, r.data(), e.data(), p.data());
  formats::ByteWriter out;
  for (uint32_t v : {1u, 0u, 1u, 2u, static_cast<uint32_t>(channels), static_cast<uint32_t>(samples)})
    out.u32(v);
  out.f32(static_cast<float>(truth.samplingRate));
  out.u32(0);
  std::vector<double> scale(channels, 0.0);
  for (std::size_t c = 0; c < channels && level > 0; ++c) {
    std::vector<double> eegAlone(samples), heart(samples);
    for (std::size_t k = 0; k < samples; ++k) {
      eegAlone[k] = e[k * channels + c];
      heart[k] = p[k * channels + c];
    }
    bandPass(eegAlone, truth.samplingRate);
    bandPass(heart, truth.samplingRate);
    scale[c] = level * rms(eegAlone) / rms(heart);
  }
  for (std::size_t k = 0; k < samples; ++k)
    for (std::size_t c = 0; c < channels; ++c) {
      const std::size_t i = k * channels + c;
      out.f32(static_cast<float>(static_cast<double>(r[i]) - p[i] + scale[c] * p[i]));
    }
  std::string error;
  return safefile::writeFile(path, out.bytes().data(), out.bytes().size(), error);
}

void wholeRuns(const std::string& plugin) {
  hostsim::ScopedTempWorkDir work;
  // The demo's sequence (TR 2.01 s, beyond the slowest heart rate the detection looks for), and two
  // whose TR (1.1 s, 0.66 s) lies among the heart periods, where what the gradient step leaves
  // repeats at a heart rate of its own.
  for (const auto& [seed, spacing, tr] : {std::tuple<uint64_t, double, double>{2, 0.55, 0.0},
                                          {5, 0.85, 0.0},
                                          {7, 1.15, 0.0},
                                          {11, 0.7, 1.1},
                                          {13, 1.0, 0.66}}) {
    gradscrub_demo::RecordingSpec spec;
    spec.seed = seed;
    spec.beatSpacing = spacing;
    if (tr > 0.0) {
      spec.slicesPerVolume = tr > 1.0 ? 12 : 8;
      spec.sliceDuration = tr > 1.0 ? 0.0733 : 0.0617;
      spec.burstLength = spec.sliceDuration - 0.02;
      spec.volumeDuration = tr;
    }
    for (const double level : kLevels) {
      const std::string path = work.path() + "/rec.ctc";
      gradscrub_demo::RecordingTruth truth;
      if (!writeScaled(spec, level, path, truth)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return;
      }
      hostsim::PluginSession session;
      std::string error;
      if (!session.load(plugin, hostsim::builtHostPath("SylvaneZL.exe"), error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return;
      }
      hostsim::HostControl& control = session.control();
      control.setVersion(2, 1, 0);
      control.setIntegerPreset(0, 150);
      control.queueAnswer(hostsim::Answer::cancelOf(hostsim::AnswerKind::OpenFile));
      control.queueAnswer(hostsim::Answer::cancelOf(hostsim::AnswerKind::OpenFile));
      control.queueAnswer(hostsim::Answer::ofOpenFile(path));
      control.queueAnswer(hostsim::Answer::ofInteger(2));
      control.queueAnswer(hostsim::Answer::ofYesNo(true));
      session.object().initPlugin();
      control.endCall("initPlugin");
      const bool done = session.object().execute();
      control.endCall("execute");
      Outcome o;
      o.level = level;
      o.label = "TR " + std::to_string(spec.volumeDuration).substr(0, 4) + " s, beats every " +
                std::to_string(spacing).substr(0, 4) + " s, seed " + std::to_string(seed);
      formats::PrtFile prt;
      std::vector<double> found;
      if (done && formats::readPrt(work.path() + "/rec_GRA_BCG_ArtifactsTriggers.prt", prt, error))
        for (const formats::PrtCondition& c : prt.conditions)
          if (c.name == "HeartPulseTriggers")
            for (int64_t us : c.starts)
              found.push_back(static_cast<double>(us) * 1e-6);
      o.found = static_cast<int>(found.size());
      // The match is logged only when the gate turns the beats back.
      o.match = NAN;
      for (const std::string& line : control.logLines()) {
        const std::size_t at = line.find("match their template by ");
        if (at != std::string::npos)
          o.match = std::atof(line.c_str() + at + 24);
      }
      if (level > 0)
        o.hits = hits(found, truth.beats, 3.0 / 250.0, 1.0,
                      static_cast<double>(truth.samples) / truth.samplingRate - 1.0);
      std::printf("| %.1f | %s | %s | %d | %d of %d | %d | %s |\n", level, o.label.c_str(),
                  done ? "done" : "failed", o.found, o.hits.hit, o.hits.truth, o.hits.extra,
                  std::isnan(o.match) ? (o.found > 0 ? "through" : "no beats")
                                      : ("turned back at " + std::to_string(o.match)).c_str());
      for (const auto& entry : std::filesystem::directory_iterator(work.path()))
        std::filesystem::remove(entry.path());
    }
  }
}

} // namespace

int main(int argc, char** argv) {
  bool pulseRate = true, whole = false;
  double threshold = 0.35; // the plug-in's
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--whole_runs") == 0)
      whole = true;
    else if (std::strcmp(argv[i], "--whole_runs_only") == 0)
      whole = true, pulseRate = false;
    else if (std::strncmp(argv[i], "--threshold=", 12) == 0)
      threshold = std::atof(argv[i] + 12);
  }
  if (pulseRate) {
    const std::vector<Outcome> a = pulseRateCases();
    std::printf("Part A: %zu detections at the pulse rate\n", a.size());
    summarise(a, threshold);
    std::printf(
        "\nBy EEG kind, the largest match of pure EEG that gives beats enough for a model (4) and the "
        "smallest of pulses at 0.5 and 1 times its rms:\n");
    for (const char* kind : {"broadband", "alpha", "white"}) {
      double eegMax = 0.0, halfMin = 1.0, oneMin = 1.0;
      for (const Outcome& o : a) {
        if (o.label.find(kind) == std::string::npos || o.found == 0)
          continue;
        if (o.level == 0.0 && o.found >= 4)
          eegMax = std::max(eegMax, o.match);
        if (o.level == 0.5)
          halfMin = std::min(halfMin, o.match);
        if (o.level == 1.0)
          oneMin = std::min(oneMin, o.match);
      }
      std::printf("  %s: pure EEG up to %.2f; 0.5x from %.2f; 1x from %.2f\n", kind, eegMax, halfMin, oneMin);
    }
    std::printf(
        "\n| threshold | pure EEG with a model let through | 0.5x through (model leaves more than the "
        "pulses) | 1x turned back | 2x, 4x turned back |\n|---|---|---|---|---|\n");
    for (const double t : {0.25, 0.30, 0.31, 0.32, 0.33, 0.34, 0.35, 0.36, 0.37, 0.40}) {
      int eeg = 0, half = 0, halfHarm = 0, one = 0, more = 0;
      for (const Outcome& o : a) {
        if (o.found == 0)
          continue;
        const bool through = o.match >= t;
        eeg += o.level == 0.0 && o.found >= 4 && through ? 1 : 0;
        half += o.level == 0.5 && through ? 1 : 0;
        halfHarm += o.level == 0.5 && through && o.left >= 1.0 ? 1 : 0;
        one += o.level == 1.0 && !through ? 1 : 0;
        more += o.level > 1.0 && !through ? 1 : 0;
      }
      std::printf("| %.2f | %d | %d (%d) | %d | %d |\n", t, eeg, half, halfHarm, one, more);
    }
    if (std::getenv("PULSE_LEVELS_CASES"))
      for (const Outcome& o : a)
        std::printf("  CASE %.1fx: %s: %d beats, %d (%d) of %d hit, match %.3f, left %.3f\n", o.level,
                    o.label.c_str(), o.found, o.hits.hit, o.loose.hit, o.hits.truth, o.match, o.left);
  }
  if (whole) {
    std::printf("\nPart B: whole runs through the simulated host (choice 2, volume-wise, 150 slices)\n\n"
                "| pulses / EEG rms | recording | run | beats in HeartPulseTriggers | true beats hit | extra "
                "| gate |\n"
                "|---|---|---|---|---|---|---|\n");
    wholeRuns(GRADSCRUB_PLUGIN_FILE);
  }
  return 0;
}
