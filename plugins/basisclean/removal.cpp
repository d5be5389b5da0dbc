// The optimal-basis-set template removal, segment by segment on channel runs of the open copy.
#include "plugins/basisclean/removal.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "formats/ctc/channelruns.h"
#include "formats/ctc/ctcfile.h"
#include "frame/text.h"
#include "numerics/linalg.h"
#include "numerics/matrix.h"
#include "numerics/toolkit.h"

namespace basisclean {

namespace {

using numerics::RangeMatrix;
using numerics::RangeVector;

constexpr const char* kLogPrefix = "// Tracelane> ";

// The work arrays of one call, allocated once and reused for every channel and segment.
struct WorkArrays {
  WorkArrays(int k, int l, int p)
      : x(0, k - 1, 0, l - 1), means(0, k - 1), xd(static_cast<std::size_t>(k) * l),
        qd(static_cast<std::size_t>(k) * k), q(1, k, 1, k), d(1, k), v(1, k, 1, k), vt(0, k - 1, 0, k - 1),
        b(0, p - 1, 0, l - 1), g(0, p - 1, 0, p - 1), gPlus(0, p - 1, 0, p - 1), y(0, p - 1), z(0, p - 1),
        skipped(static_cast<std::size_t>(k)), epoch(static_cast<std::size_t>(l)) {}

  RangeMatrix<float> x;
  RangeVector<float> means;
  std::vector<double> xd;
  std::vector<double> qd;
  RangeMatrix<float> q;
  RangeVector<float> d;
  RangeMatrix<float> v;
  RangeMatrix<float> vt;
  RangeMatrix<float> b;
  RangeMatrix<float> g;
  RangeMatrix<float> gPlus;
  RangeVector<float> y;
  RangeVector<float> z;
  std::vector<unsigned char> skipped; // per slot: its epoch could not be read, or is not finite
  std::vector<float> epoch;           // the corrected epoch on its way to the copy
};

using RowMajor = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using RowsMap = Eigen::Map<RowMajor, Eigen::Unaligned, Eigen::OuterStride<>>;
using VectorMap = Eigen::Map<Eigen::VectorXf>;
using ConstVectorMap = Eigen::Map<const Eigen::VectorXf>;

// The rows of a 0-based row-pointer matrix, which lie in one block a fixed stride apart.
RowsMap rowsOf(const RangeMatrix<float>& m, int rows, int cols) {
  const Eigen::Index stride = rows > 1 ? m[1] - m[0] : cols;
  return RowsMap(m[0], rows, cols, Eigen::OuterStride<>(stride));
}

// Samples per block of the subtraction, small enough for the block's basis rows and epoch to stay
// in the first-level cache.
constexpr int kBlock = 1024;

struct Segment {
  int channel;
  int index;
};

// Epochs of one channel that the removal leaves as they are, by cause.
struct LeftAlone {
  int nonFinite = 0;    // holding a non-finite sample
  int notFiniteFit = 0; // finite, but too large for a finite mean, basis or correction
};

class Removal {
public:
  Removal(ctc::CtcFile& file, const RemovalSettings& s, DoubleProduct product, WorkArrays& w,
          RemovalOutcome& out)
      : file_(file), s_(s), product_(product), read_(s.readRun ? s.readRun : &ctc::readChannelSamples),
        write_(s.writeRun ? s.writeRun : &ctc::writeChannelSamples), w_(w), out_(out),
        k_(s.artifactsPerSegment), l_(s.preSamples + 1 + s.postSamples), p_(s.componentCount) {}

  void run(const Segment& segment) {
    gather(segment);
    if (!covariance()) {
      leaveSegment(segment);
      return;
    }
    components();
    basis();
    subtract(segment);
  }

  // What the channel's segments left alone so far; starts the count again.
  LeftAlone takeLeftAlone() { return std::exchange(left_, LeftAlone{}); }

private:
  // The slot's trial: past the last trial, the trial K places earlier (the previous segment's).
  int trialOfSlot(int segment, int slot) const {
    const int u = segment * k_ + slot;
    return u < s_.trialCount ? u : u - k_;
  }

  bool inside(int trial) const {
    return epochInside(s_.triggerSamples[trial], s_.preSamples, s_.postSamples, file_.NrOfSamples);
  }

  uint32_t firstSample(int trial) const {
    return static_cast<uint32_t>(s_.triggerSamples[trial] - s_.preSamples);
  }

  // Every epoch of the segment is read before any is written back. An epoch that could not be read,
  // or that holds a non-finite sample, counts as one outside the recording: a zero row, so it
  // takes no part in the basis, and never written back (a fit of samples never read would
  // overwrite the copy's own; a non-finite sample would spread through the basis to every epoch).
  // Each epoch is read straight into its row of X, and its mean taken out and the row widened for
  // the product while the row is still in cache.
  void gather(const Segment& segment) {
    for (int j = 0; j < k_; ++j) {
      float* row = w_.x[j];
      const int t = trialOfSlot(segment.index, j);
      unsigned char& skipped = w_.skipped[static_cast<std::size_t>(j)];
      skipped = 0;
      if (!inside(t)) {
        std::fill(row, row + l_, 0.0f);
      } else if (read_(row, file_, static_cast<uint32_t>(segment.channel), firstSample(t),
                       static_cast<uint32_t>(l_)) != static_cast<uint32_t>(l_)) {
        ++out_.failedReads;
        skipped = 1;
        std::fill(row, row + l_, 0.0f);
      }
      if (!centre(j)) {
        skipped = 1;
        // Each trial counts once: in its own segment, not again in a wrapped slot.
        if (segment.index * k_ + j < s_.trialCount)
          ++(ConstVectorMap(row, l_).allFinite() ? left_.notFiniteFit : left_.nonFinite);
        std::fill(row, row + l_, 0.0f);
        centre(j);
      }
    }
  }

  // The row's mean in single precision (vectorised partial sums), removed from the row, which goes
  // on widened into Xd. False, with the row left as it was, when the mean is not finite: a
  // non-finite sample (or a sum beyond float) makes the sum so.
  bool centre(int j) {
    float* __restrict row = w_.x[j];
    const float mean = ConstVectorMap(row, l_).sum() / static_cast<float>(l_);
    if (!std::isfinite(mean))
      return false;
    w_.means[j] = mean;
    double* __restrict out = w_.xd.data() + static_cast<std::size_t>(j) * l_;
    for (int tau = 0; tau < l_; ++tau) {
      row[tau] -= mean;
      out[tau] = row[tau];
    }
    return true;
  }

  // Q = X X^T / L through the host's product; the divisor is the epoch length. False when Q is not
  // finite (finite samples so large that it overflows float): no basis can be found.
  bool covariance() {
    product_(w_.xd.data(), w_.xd.data(), w_.qd.data(), k_, k_, l_, false, true);
    bool finite = true;
    for (int r = 1; r <= k_; ++r) {
      for (int c = 1; c <= k_; ++c) {
        w_.q[r][c] = static_cast<float>(w_.qd[static_cast<std::size_t>(c - 1) * k_ + (r - 1)] / l_);
        finite = finite && std::isfinite(w_.q[r][c]);
      }
    }
    return finite;
  }

  // A segment without a basis leaves every epoch it would write back as it is.
  void leaveSegment(const Segment& segment) {
    for (int j = 0; j < k_; ++j) {
      const int u = segment.index * k_ + j;
      if (u >= s_.trialCount)
        break;
      if (inside(u) && !w_.skipped[static_cast<std::size_t>(j)])
        ++left_.notFiniteFit;
    }
  }

  // A decomposition that did not converge is used as it stands, sorted as always.
  void components() {
    numerics::symmetricEigen(w_.q.get(), k_, w_.d.get(), w_.v.get());
    for (int p = 0; p < k_; ++p) {
      for (int i = 0; i < k_; ++i)
        w_.vt[p][i] = w_.v[i + 1][p + 1];
    }
  }

  // B = VT X over the first P rows of VT, one epoch after the other: each row of X streams through
  // the cache once, in order, and the basis rows stay in the second-level cache. The last rows go
  // first, so that the first ones, which the subtraction starts with, are still in cache.
  void basis() {
    for (int p = 0; p < p_; ++p)
      VectorMap(w_.b[p], l_).setZero();
    for (int j = k_ - 1; j >= 0; --j) {
      const ConstVectorMap xj(w_.x[j], l_);
      for (int p = 0; p < p_; ++p)
        VectorMap(w_.b[p], l_) += w_.vt[p][j] * xj;
    }
    RowsMap b = rowsOf(w_.b, p_, l_);
    rowsOf(w_.g, p_, p_).noalias() = b * b.transpose();
    numerics::pseudoInverse(w_.g.get(), w_.gPlus.get(), p_);
  }

  // y = B x of slot j without another pass over X: B x = VT (X x), and X x is column j of X X^T,
  // which the host's product has already formed in double precision.
  void project(int j) {
    for (int p = 0; p < p_; ++p) {
      const float* vt = w_.vt[p];
      double sum = 0.0;
      for (int i = 0; i < k_; ++i)
        sum += static_cast<double>(vt[i]) * w_.qd[static_cast<std::size_t>(i) * k_ + j];
      w_.y[p] = static_cast<float>(sum);
    }
  }

  // out = x - B^T z + mean, block by block of samples. X itself stays as it is, so that its rows
  // leave the cache without being written back.
  void removeFit(const float* x, float mean, float* out) {
    for (int t0 = 0; t0 < l_; t0 += kBlock) {
      const int n = std::min(kBlock, l_ - t0);
      VectorMap ob(out + t0, n);
      ob = ConstVectorMap(x + t0, n).array() + mean;
      for (int p = 0; p < p_; ++p)
        ob -= w_.z[p] * ConstVectorMap(w_.b[p] + t0, n);
    }
  }

  // Slots filled by the wrap are never written back; overlapping epochs end as the later slot's.
  // A correction that is not finite (finite samples so large that the products overflow) is not
  // written: finite samples never become non-finite.
  void subtract(const Segment& segment) {
    for (int j = 0; j < k_; ++j) {
      const int u = segment.index * k_ + j;
      if (u >= s_.trialCount)
        break;
      if (!inside(u) || w_.skipped[static_cast<std::size_t>(j)])
        continue;
      project(j);
      numerics::multiplyMatrixVector(w_.gPlus.get(), w_.y.get(), w_.z.get(), p_, p_);
      removeFit(w_.x[j], w_.means[j], w_.epoch.data());
      if (!ConstVectorMap(w_.epoch.data(), l_).allFinite()) {
        ++left_.notFiniteFit;
        continue;
      }
      if (write_(w_.epoch.data(), file_, static_cast<uint32_t>(segment.channel), firstSample(u),
                 static_cast<uint32_t>(l_)) != static_cast<uint32_t>(l_)) {
        ++out_.failedWrites;
      }
    }
  }

  ctc::CtcFile& file_;
  const RemovalSettings& s_;
  DoubleProduct product_;
  ChannelRead read_;
  ChannelWrite write_;
  WorkArrays& w_;
  RemovalOutcome& out_;
  int k_;
  int l_;
  int p_;
  LeftAlone left_;
};

// Tells what the channel's segments left alone, when anything.
void logLeftAlone(RemovalListener& listener, int channel, const LeftAlone& left) {
  if (left.nonFinite > 0) {
    listener.log(
        frame::formatText("// Tracelane> Channel %i: %i epochs hold non-finite samples; they are left "
                          "out of the basis and unchanged.",
                          channel + 1, left.nonFinite));
  }
  if (left.notFiniteFit > 0) {
    listener.log(frame::formatText(
        "// Tracelane> Channel %i: %i epochs are left unchanged; their correction is not finite.",
        channel + 1, left.notFiniteFit));
  }
}

bool withinLimits(const RemovalSettings& s) {
  return s.triggerSamples != nullptr && s.artifactsPerSegment >= 1 && s.artifactsPerSegment <= s.trialCount &&
         s.componentCount >= 1 && s.componentCount <= s.artifactsPerSegment && s.preSamples >= 0 &&
         s.postSamples >= 0 && static_cast<long long>(s.preSamples) + 1 + s.postSamples <= 0x7fffffffLL;
}

uint64_t physicalMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long size = sysconf(_SC_PAGESIZE);
  return pages > 0 && size > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(size) : UINT64_MAX;
}

} // namespace

int segmentCount(int trialCount, int artifactsPerSegment) {
  if (artifactsPerSegment < 1)
    return 0;
  const int whole = trialCount / artifactsPerSegment;
  return whole * artifactsPerSegment < trialCount ? whole + 1 : whole;
}

bool epochInside(int trigger, int preSamples, int postSamples, uint32_t sampleCount) {
  const long long first = static_cast<long long>(trigger) - preSamples;
  const long long last = static_cast<long long>(trigger) + postSamples;
  return first >= 0 && last <= static_cast<long long>(sampleCount) - 1;
}

bool workBytes(int artifactsPerSegment, int epochLength, uint64_t& bytes) {
  // X in floats and Xd in doubles, with room for the L-long and K x K arrays beside them.
  const uint64_t k = static_cast<uint64_t>(artifactsPerSegment);
  const uint64_t l = static_cast<uint64_t>(epochLength);
  uint64_t kl = 0;
  uint64_t kk = 0;
  if (__builtin_mul_overflow(k, l, &kl) || __builtin_mul_overflow(k, k, &kk))
    return false;
  uint64_t total = 0;
  return !__builtin_mul_overflow(kl, uint64_t{12}, &total) &&
         !__builtin_add_overflow(total, kk * 28 + l * 12, &bytes);
}

RemovalOutcome removeArtifactTemplates(ctc::CtcFile& file, const RemovalSettings& settings,
                                       DoubleProduct product, RemovalListener& listener) {
  RemovalOutcome outcome;
  listener.showBusyCursor();
  if (!withinLimits(settings) || product == nullptr) {
    frame::refuse(listener, "The OBS settings are outside their limits.", kLogPrefix);
    return outcome;
  }
  const int k = settings.artifactsPerSegment;
  const int l = settings.preSamples + 1 + settings.postSamples;
  const int segments = segmentCount(settings.trialCount, k);
  listener.log(frame::formatText("// Tracelane> Resulting number of segments: %i", segments));
  listener.updateActiveWindow();

  uint64_t bytes = 0;
  const std::string tooLarge =
      frame::formatText("Not enough memory for the OBS work arrays (%i epochs of %i samples).", k, l);
  if (!workBytes(k, l, bytes) || bytes > physicalMemory()) {
    frame::refuse(listener, tooLarge, kLogPrefix);
    return outcome;
  }
  try {
    WorkArrays work(k, l, settings.componentCount);
    Removal removal(file, settings, product, work, outcome);
    const int channels = static_cast<int>(file.NrOfChannels);
    for (int ch = 0; ch < channels; ++ch) {
      listener.log("");
      listener.log("");
      for (int s = 0; s < segments; ++s) {
        listener.log(frame::formatText("// Tracelane>>>>>> Processing segment %i/%i of channel %i / %i  ...",
                                       s + 1, segments, ch + 1, channels));
        listener.updateActiveWindow();
        removal.run({ch, s});
      }
      const LeftAlone left = removal.takeLeftAlone();
      outcome.nonFiniteEpochs += left.nonFinite;
      outcome.unchangedEpochs += left.notFiniteFit;
      logLeftAlone(listener, ch, left);
    }
    outcome.completed = true;
  } catch (const numerics::AllocationError&) {
    frame::refuse(listener, tooLarge, kLogPrefix);
  } catch (const std::bad_alloc&) {
    frame::refuse(listener, tooLarge, kLogPrefix);
  }
  return outcome;
}

} // namespace basisclean
