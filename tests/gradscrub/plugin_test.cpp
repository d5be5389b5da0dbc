// Gradscrub through the simulated host (loaded as "SylvaneZL.exe"): whole runs of the gradient
// choice with the artifact steps that find nothing (a module of its own, so these runs keep their
// meaning once the real steps are in), which must hand the recording back to float32 rounding with
// golden CCD and protocol files, and the failures, each with its message, no output and the
// inputs unchanged.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "formats/ctc/ctcfile.h"
#include "frame/text.h"
#include "safefile/runguard.h"
#include "safefile/safefile.h"
#include "tests/gradscrub/run_fixture.h"
#include "tests/gradscrub/source_files.h"
#include "tests/support/bounded_call.h"
#include "tests/support/case_file.h"
#include "tests/support/compare.h"
#include "tests/support/endless_files.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/folder_snapshot.h"
#include "tests/support/immutable.h"
#include "tests/support/plugin_fixture.h"

// A pause a case arms in a child process: the first rename onto an output (a name holding "_GRA")
// tells `tell` and waits for a byte on `wait`, so that the run stands in the middle of its commit.
struct RenamePause {
  bool armed = false;
  int tell = -1;
  int wait = -1;
};
static RenamePause gRenamePause;

// The suite's rename stands in for the C library's in the plug-in (the link options export it).
extern "C" int rename(const char* from, const char* to) noexcept {
  using Rename = int (*)(const char*, const char*);
  static const auto real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
  if (gRenamePause.armed && to != nullptr && std::strstr(to, "_GRA") != nullptr &&
      std::strstr(to, ".sylvane-part-") == nullptr) {
    gRenamePause.armed = false;
    char byte = 'p';
    if (write(gRenamePause.tell, &byte, 1) == 1)
      (void)!read(gRenamePause.wait, &byte, 1);
  }
  return real(from, to);
}

namespace {

using gradscrub_test::ctcHeader;
using gradscrub_test::filesHolding;
using gradscrub_test::kModule;
using gradscrub_test::kNoArtifactModule;
using gradscrub_test::kSuccess;
using gradscrub_test::readBytes;
using gradscrub_test::writeBytes;
using hostsim::Answer;
using hostsim::AnswerKind;
using testsupport::Strings;

// A recording of channels x samples at rate with the value of channel c at sample k, float32
// interleaved or float64 channel after channel.
std::vector<uint8_t> recording(uint32_t dataType, int channels, int samples, float rate) {
  const bool interleaved = dataType == 1;
  std::vector<uint8_t> bytes = ctcHeader(dataType, interleaved ? 2 : 1, channels, samples, rate);
  for (int outer = 0; outer < (interleaved ? samples : channels); ++outer) {
    for (int inner = 0; inner < (interleaved ? channels : samples); ++inner) {
      const int c = interleaved ? inner : outer;
      const int k = interleaved ? outer : inner;
      const double v = 40.0 * std::sin(0.01 * k * (c + 1)) + 0.1 * k / 3.0 + 7.0 * c + 1e-9 * k;
      uint8_t item[8];
      if (dataType == 1) {
        const float f = static_cast<float>(v);
        std::memcpy(item, &f, 4);
      } else {
        std::memcpy(item, &v, 8);
      }
      bytes.insert(bytes.end(), item, item + (dataType == 1 ? 4 : 8));
    }
  }
  return bytes;
}

// Channel c, sample k of a recording() file, as double.
double sampleOf(const std::vector<uint8_t>& file, int channels, int samples, int c, int k) {
  if (file[8] == 1) {
    float f;
    std::memcpy(&f, &file[32 + 4 * (static_cast<std::size_t>(k) * channels + c)], 4);
    return f;
  }
  double d;
  std::memcpy(&d, &file[32 + 8 * (static_cast<std::size_t>(c) * samples + k)], 8);
  return d;
}

// A valid interleaved float32 source of 2 channels and 100 samples (zeros).
std::vector<uint8_t> goodSource() {
  std::vector<uint8_t> bytes = ctcHeader(1, 2, 2, 100, 1000.0f);
  bytes.resize(bytes.size() + 800, 0);
  return bytes;
}

class GradscrubRun : public gradscrub_test::RunFixture {
protected:
  // Every output sample is the input sample rounded to float32, up to the rounding of the drift
  // split (two float32 roundings of values as large as the channel).
  void expectRoundTrip(const std::vector<uint8_t>& input, int channels, int samples) {
    const std::vector<uint8_t> output = readBytes(at("rec_GRA.ctc"));
    ASSERT_EQ(output.size(), 32u + 4u * channels * samples);
    const std::vector<uint8_t> header = ctcHeader(1, 2, channels, samples, 1000.0f);
    EXPECT_EQ(std::vector<uint8_t>(output.begin(), output.begin() + 32), header);
    for (int c = 0; c < channels; ++c) {
      double peak = 0.0;
      for (int k = 0; k < samples; ++k)
        peak = std::max(peak, std::fabs(sampleOf(input, channels, samples, c, k)));
      for (int k = 0; k < samples; ++k) {
        float got;
        std::memcpy(&got, &output[32 + 4 * (static_cast<std::size_t>(k) * channels + c)], 4);
        const double want = sampleOf(input, channels, samples, c, k);
        ASSERT_CLOSE(got, want, testsupport::absolute(2 * FLT_EPSILON * peak))
            << "channel " << c << " sample " << k;
      }
    }
  }
};

TEST_F(GradscrubRun, InterleavedFloat32WithoutCcdComesBackWithACreatedCcd) {
  load(kNoArtifactModule);
  const std::vector<uint8_t> input = recording(1, 2, 1000, 1000.0f);
  writeBytes(at("rec.ctc"), input);
  answerDialogs("", "", "rec.ctc");
  answerChoice(1, false);
  ASSERT_TRUE(execute()) << testsupport::joinedLines(control().messageBoxes());
  expectRoundTrip(input, 2, 1000);
  expectGolden("rec_GRA.ccd", "created_GRA.ccd");
  expectGolden("rec_GRA_ArtifactsTriggers.prt", "artifacts_GRA.prt");
  EXPECT_TRUE(filesHolding(dir(), "Chunk").empty());
  EXPECT_EQ(readBytes(at("rec.ctc")), input);
  const Strings log = control().logLines();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), kSuccess);
  EXPECT_TRUE(testsupport::contains(log, "// EMEG artifacts > Creating chunk #32/32"));
  EXPECT_TRUE(testsupport::contains(log, "// EMEG artifacts > Processing channel #1"));
  EXPECT_TRUE(control().messageBoxes().empty());
}

TEST_F(GradscrubRun, ChannelMajorFloat64WithCcdCarriesItsRecordsAndProtocol) {
  load(kNoArtifactModule);
  const std::vector<uint8_t> input = recording(2, 2, 1000, 1000.0f);
  writeBytes(at("rec.ctc"), input);
  copyFixture("carried.ccd", "rec.ccd");
  copyFixture("usec.prt", "rec.prt");
  answerDialogs("rec.ccd", "", "");
  answerChoice(1, true);
  ASSERT_TRUE(execute()) << testsupport::joinedLines(control().messageBoxes());
  expectRoundTrip(input, 2, 1000);
  expectGolden("rec_GRA.ccd", "carried_GRA.ccd");
  expectGolden("rec_GRA.prt", "usec_GRA.prt");
  expectGolden("rec_GRA_ArtifactsTriggers.prt", "artifacts_GRA.prt");
  expectGolden("rec.ccd", "carried.ccd");
  expectGolden("rec.prt", "usec.prt");
  EXPECT_TRUE(filesHolding(dir(), "Chunk").empty());
}

// Five samples make chunks of one sample: chunks 5 to 31 hold none and are skipped.
TEST_F(GradscrubRun, ShortRecordingSkipsTheEmptyChunks) {
  load(kNoArtifactModule);
  const std::vector<uint8_t> input = recording(1, 2, 5, 1000.0f);
  writeBytes(at("rec.ctc"), input);
  answerDialogs("", "", "rec.ctc");
  answerChoice(1, false);
  ASSERT_TRUE(execute()) << testsupport::joinedLines(control().messageBoxes());
  expectRoundTrip(input, 2, 5);
  EXPECT_TRUE(filesHolding(dir(), "Chunk").empty());
}

TEST_F(GradscrubRun, ProtocolsOfEveryUnitPassToGoldenFiles) {
  for (const char* unit : {"usec", "msec", "Volumes"}) {
    SCOPED_TRACE(unit);
    load(kNoArtifactModule);
    writeBytes(at("rec.ctc"), recording(1, 1, 1000, 1000.0f));
    copyFixture(std::string(unit) + ".prt", "rec.prt");
    answerDialogs("", "rec.prt", "rec.ctc");
    answerChoice(1, false);
    ASSERT_TRUE(execute()) << testsupport::joinedLines(control().messageBoxes());
    expectGolden("rec_GRA.prt", std::string(unit) + "_GRA.prt");
    EXPECT_TRUE(testsupport::hostContractKept(control()));
  }
}

// The heart-pulse pipeline runs its two passes around the detection; with nothing detected the
// output differs from the input only by the drift brought back from 10 values per second.
TEST_F(GradscrubRun, HeartPulseChoiceRunsBothPassesAndFlagsTheCcd) {
  load(kNoArtifactModule);
  writeBytes(at("rec.ctc"), recording(1, 2, 3000, 1000.0f));
  answerDialogs("", "", "rec.ctc");
  answerChoice(2, true);
  ASSERT_TRUE(execute()) << testsupport::joinedLines(control().messageBoxes());
  const Strings log = control().logLines();
  for (const char* line : {"// EMEG artifacts > Pre-processing channel #0",
                           "// EMEG artifacts > Automatic detection of heart pulses",
                           "// EMEG artifacts > Removing heart pulse artifacts from channel #1", kSuccess})
    EXPECT_TRUE(testsupport::contains(log, line)) << line;
  const std::vector<uint8_t> ccd = readBytes(at("rec_GRA_BCG.ccd"));
  ASSERT_EQ(ccd.size(), 584u + 2 * 420);
  EXPECT_EQ(ccd[580], 1);
  EXPECT_EQ(ccd[581], 1);
  EXPECT_EQ(readBytes(at("rec_GRA_BCG.ctc")).size(), 32u + 4 * 2 * 3000);
  EXPECT_TRUE(filesHolding(dir(), "Chunk").empty());
}

// A 16-bit source written by the CTC library: read at its true data offset, and written as the
// stored values scaled by the file's gains and offsets.
TEST_F(GradscrubRun, SixteenBitSourceIsScaledByItsGainsAndOffsets) {
  load(kNoArtifactModule);
  ctc::CtcFile f;
  f.DataType = 3;
  f.SampleOrdering = 1;
  f.NrOfChannels = 2;
  f.NrOfSamples = 600;
  f.SamplingFrequency = 1000.0f;
  f.ChannelOffsets = {10.0f, -3.0f};
  f.ChannelGains = {0.5f, 0.125f};
  for (int c = 0; c < 2; ++c)
    for (int k = 0; k < 600; ++k)
      f.Int16Samples.push_back(static_cast<int16_t>(1000 * std::sin(0.02 * k * (c + 1)) + 30 * c));
  ASSERT_EQ(ctc::saveCtcFile(f, at("rec.ctc")), 1);
  answerDialogs("", "", "rec.ctc");
  answerChoice(1, false);
  ASSERT_TRUE(execute()) << testsupport::joinedLines(control().messageBoxes());
  const std::vector<uint8_t> output = readBytes(at("rec_GRA.ctc"));
  ASSERT_EQ(output.size(), 32u + 4 * 2 * 600);
  for (int c = 0; c < 2; ++c) {
    for (int k = 0; k < 600; ++k) {
      float got;
      std::memcpy(&got, &output[32 + 4 * (static_cast<std::size_t>(k) * 2 + c)], 4);
      const double want = f.Int16Samples[static_cast<std::size_t>(c * 600 + k)] * double(f.ChannelGains[c]) +
                          f.ChannelOffsets[c];
      ASSERT_CLOSE(got, want, testsupport::absolute(1e-3)) << "channel " << c << " sample " << k;
    }
  }
}

// The file-name part of the source must keep a folder out of its last 4 characters, and the
// output names must fit the CCD's 256-byte fields.
TEST_F(GradscrubRun, SourceNamesTooShortOrTooLongAreRefused) {
  const struct {
    std::string name;
    const char* box;
  } cases[] = {
      {"a.c", "The name of the CTC file must have at least 4 characters."},
      {std::string(236, 'r') + ".ctc", "The name of the CTC file is too long for the output files."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.size());
    load(kModule);
    writeBytes(at(c.name), goodSource());
    answerDialogs("", "", c.name);
    if (c.name.size() > 4)
      answerChoice(1, false);
    EXPECT_FALSE(execute());
    EXPECT_EQ(control().messageBoxes(), Strings{c.box});
    EXPECT_EQ(filesHolding(dir(), "_GRA").size(), 0u);
    EXPECT_EQ(filesHolding(dir(), "Chunk").size(), 0u);
    EXPECT_TRUE(testsupport::hostContractKept(control()));
    std::remove(at(c.name).c_str());
  }
}

// ---- Hostile inputs ------------------------------------------------------------------------

struct Hostile {
  std::string what;
  std::function<void(const std::string& dir)> prepare; // files beside rec.ctc
  std::vector<uint8_t> source;                         // rec.ctc (none when empty)
  bool chooseCtc;
  int choice; // 0: no choice asked; -1: nothing asked; -2: cancelled; -3: answered -1
  frame::HostVersion version;
  Strings boxes;   // files named as the run was given them: beside rec.ctc in the working folder
  Strings logTail; // the last log lines
  // Rows past here: the run's result and the files it adds and removes (the rest stay as they
  // were); the module whose steps find nothing; the answer of the CCD dialog (cancelled when
  // empty) and of the PRT dialog; a file made immutable once the folder is prepared (the row is
  // skipped where the file system or the user cannot).
  bool result = false;
  Strings added = {};
  Strings removed = {};
  bool noop = false;
  std::string ccd = {};
  std::string prt = {};
  std::string immutable = {};
  // An input made a pipe or a link to /dev/zero before the rest is prepared; it must still be
  // there as made.
  std::string endless = {};
  testsupport::Endless endlessKind = testsupport::Endless::Pipe;
  std::string logged = {}; // a line the log holds, when not empty
};

std::vector<uint8_t> withData(std::vector<uint8_t> header, std::size_t bytes) {
  header.resize(header.size() + bytes, 0);
  return header;
}

const std::vector<uint8_t> kGood = goodSource();

// A source whose header the reader refuses before anything is asked.
Hostile refusedHeader(const char* what, std::vector<uint8_t> source, const char* box) {
  return {what, nullptr, std::move(source), true, 0, {2, 1, 0}, {box}, {}};
}

// A run through a CCD (rec.ccd) that ends with box before anything is asked.
Hostile refusedCcd(const char* what, std::function<void(const std::string&)> prepare, const char* box) {
  Hostile row{what, std::move(prepare), kGood, false, 0, {2, 1, 0}, {box}, {}};
  row.ccd = "rec.ccd";
  return row;
}

// A run of the gradient choice on the good source that ends once its outputs' names are known,
// before anything is written.
Hostile refusedOutputs(const char* what, std::function<void(const std::string&)> prepare, std::string box,
                       Strings logTail = {}) {
  Hostile row{what, std::move(prepare), kGood, true, 1, {2, 1, 0}, {std::move(box)}, std::move(logTail)};
  row.noop = true;
  return row;
}

// Files the test process holds as a live run does: created by safefile::createLocked and kept open
// (locked) until the row ends.
std::vector<int> heldFiles;

void holdLocked(const std::string& path) {
  const int fd = safefile::createLocked(path, 0600);
  ASSERT_GE(fd, 0) << path;
  ASSERT_TRUE(safefile::writeAllAt(fd, 0, "live", 4));
  heldFiles.push_back(fd);
}

void releaseHeldFiles() {
  for (const int fd : heldFiles)
    close(fd);
  heldFiles.clear();
}

// An earlier run's outputs, each holding its own name.
void plantEarlier(const std::string& dir, const Strings& names) {
  for (const std::string& name : names)
    writeBytes(dir + "/" + name, std::vector<uint8_t>(name.begin(), name.end()));
}

// A protocol of the usec fixture, named name, beside rec.ctc.
void plantProtocol(const std::string& dir, const std::string& name) {
  writeBytes(dir + "/" + name, readBytes(testsupport::fixturePath("usec.prt")));
}

Strings chunkNames() {
  Strings names;
  for (int j = 0; j < 32; ++j)
    names.push_back(frame::formatText("recChunk%02d.tmp", j));
  return names;
}

const Strings kOutputs = {"rec_GRA.ccd", "rec_GRA.ctc", "rec_GRA_ArtifactsTriggers.prt"};
constexpr const char* kNothingReplaced =
    "// EMEG artifacts > No output file was replaced: the earlier ones are left as they were.";
constexpr const char* kAnotherRun = "Another run is converting this recording: try again once it has ended.";

// A CCD beside rec.ctc, named name, that names rec.ctc and rec.prt.
void writeCarriedCcd(const std::string& dir, const std::string& name) {
  writeBytes(dir + "/" + name, readBytes(testsupport::fixturePath("carried.ccd")));
}

Hostile viaCcd(Hostile row, std::string ccd) {
  row.ccd = std::move(ccd);
  return row;
}

Hostile viaPrt(Hostile row, std::string prt) {
  row.prt = std::move(prt);
  return row;
}

// A row of a run that succeeds on the module whose steps find nothing.
Hostile succeeds(Hostile row, Strings added, Strings removed) {
  row.result = true;
  row.added = std::move(added);
  row.removed = std::move(removed);
  row.noop = true;
  return row;
}

// The good source with a NaN at sample 37 of channel 1 and, with twoChannels, an infinity at
// sample 38 of channel 0: a later sample of an earlier channel in the same chunk, which comes first.
std::vector<uint8_t> notFiniteSource(bool twoChannels) {
  std::vector<uint8_t> source = kGood;
  const float nan = NAN;
  std::memcpy(&source[32 + 4 * (2 * 37 + 1)], &nan, 4);
  const float infinite = INFINITY;
  if (twoChannels)
    std::memcpy(&source[32 + 4 * (2 * 38)], &infinite, 4);
  return source;
}

std::string notScaled(const char* channel) {
  return std::string("The gain or offset of channel ") + channel +
         " in the CTC file does not scale its samples to finite numbers.";
}

constexpr const char* kNotRaw = "Block-ordered or compressed CTC files are not supported.";

// The CTC, the CCD and the protocol as a pipe or a link to /dev/zero: refused at once as no regular
// file, with the wording of the error in the box and a log line saying why. A protocol that is not
// loaded leaves the run to go on without it.
std::vector<Hostile> endlessInputs() {
  const std::string wording = "Invalid argument.";
  std::vector<Hostile> rows;
  for (const testsupport::Endless kind : testsupport::kEndlessKinds) {
    const std::string what = std::string(" that is ") + testsupport::endlessName(kind);
    Hostile ctc{
        "",
        nullptr,
        {},
        true,
        0,
        {2, 1, 0},
        {"Error accessing CTC file.<br>" + wording},
        {"// EMEG artifacts > rec.ctc: " + wording, "// EMEG artifacts > 'rec.ctc' is not a regular file."}};
    Hostile ccd = refusedCcd("", nullptr, "");
    ccd.boxes = {"Error accessing CCD file.<br>" + wording};
    ccd.logTail = {"// EMEG artifacts > rec.ccd: " + wording,
                   "// EMEG artifacts > 'rec.ccd' is not a regular file."};
    Hostile prt = viaPrt(
        succeeds({"", nullptr, kGood, true, 1, {2, 1, 0}, {}, {"// EMEG artifacts > Writing CCD", kSuccess}},
                 kOutputs, {}),
        "rec.prt");
    Hostile artifacts = prt;
    artifacts.prepare = [](const std::string& d) { plantProtocol(d, "rec.prt"); };
    artifacts.added = kOutputs;
    artifacts.added.insert(artifacts.added.begin() + 2, "rec_GRA.prt");
    const auto add = [&](Hostile row, const std::string& name) {
      row.what = name + what;
      row.endless = name;
      row.endlessKind = kind;
      if (name.find(".prt") != std::string::npos) {
        row.logged = "// EMEG artifacts > The protocol file " + name + " is not loaded: '" + name +
                     "' is not a regular file.";
      }
      rows.push_back(std::move(row));
    };
    add(ctc, "rec.ctc");
    add(ccd, "rec.ccd");
    add(prt, "rec.prt");
    add(artifacts, "rec_ArtifactsTriggers.prt");
  }
  return rows;
}

const std::vector<Hostile> kHostileInputs = {
    {"no CTC", nullptr, {}, false, 0, {2, 1, 0}, {"This plugin requires a CTC file."}, {}},
    refusedHeader("bad data type", withData(ctcHeader(4, 2, 2, 100, 1000.0f), 200), "Unsupported data type"),
    refusedHeader("block ordering", withData(ctcHeader(1, 3, 2, 100, 1000.0f, 0, 1), 800), kNotRaw),
    refusedHeader("truncated", withData(ctcHeader(1, 2, 2, 100, 1000.0f), 799),
                  "The CTC file holds fewer samples than its header announces."),
    refusedHeader("zero channels", withData(ctcHeader(1, 2, 0, 100, 1000.0f), 800),
                  "The CTC file holds no channels."),
    refusedHeader("rate below 10 Hz", withData(ctcHeader(1, 2, 2, 100, 9.5f), 800),
                  "The sampling rate of the CTC file must lie between 10 Hz and 1 GHz."),
    refusedHeader("rate above 1 GHz", withData(ctcHeader(1, 2, 2, 100, 3e30f), 800),
                  "The sampling rate of the CTC file must lie between 10 Hz and 1 GHz."),
    // Headers the reader cannot follow: samples it would have read raw or in another layout.
    refusedHeader("compressed interleaved samples", withData(ctcHeader(1, 2, 2, 100, 1000.0f, 1), 800),
                  kNotRaw),
    refusedHeader("block ordering without blocks", withData(ctcHeader(1, 4, 2, 100, 1000.0f), 800), kNotRaw),
    refusedHeader("ordering 7", withData(ctcHeader(1, 7, 2, 100, 1000.0f), 800),
                  "The CTC file gives a sample ordering that does not exist."),
    refusedHeader("65537 channels", withData(ctcHeader(1, 1, 65537, 100, 1000.0f), 400),
                  "The CTC file holds more than 32767 channels."),
    // 16-bit sources whose scaling would turn a channel into NaN or infinities.
    {"16-bit gain not a number",
     nullptr,
     gradscrub_test::int16Source({0, 0}, {0.5f, NAN}, 100, 1000.0f),
     true,
     0,
     {2, 1, 0},
     {notScaled("1")},
     {}},
    {"16-bit offset infinite, interleaved",
     nullptr,
     gradscrub_test::int16Source({-INFINITY, 0}, {1, 1}, 100, 1000.0f, 2),
     true,
     0,
     {2, 1, 0},
     {notScaled("0")},
     {}},
    {"host 1.9.8",
     nullptr,
     kGood,
     false,
     -1,
     {1, 9, 8},
     {"Can not execute this plugin - SylvaneZL version 1.9.9 or higher required."},
     {}},
    {"host 2.0.5",
     nullptr,
     kGood,
     false,
     -1,
     {2, 0, 5},
     {"Can not execute this plugin - Sylvane ZL version 2.1.0 or higher required."},
     {}},
    {"cancelled choice",
     nullptr,
     kGood,
     true,
     -2,
     {2, 1, 0},
     {},
     {"// EMEG artifacts > Defining parameters",
      "// EMEG artifacts > No processing is required: exiting plugin."}},
    {"negative choice",
     nullptr,
     kGood,
     true,
     -3,
     {2, 1, 0},
     {},
     {"// EMEG artifacts > No choice made. Exiting plugin.",
      "// EMEG artifacts > No processing is required: exiting plugin."}},
    // The 32 chunk files a killed run left: removed with a line each, and the run goes on.
    {"chunk files of a killed run",
     [](const std::string& d) {
       for (const std::string& name : chunkNames())
         writeBytes(d + "/" + name, {'o', 'l', 'd'});
     },
     kGood,
     true,
     1,
     {2, 1, 0},
     {},
     {"// EMEG artifacts > Writing CCD", kSuccess},
     true,
     kOutputs,
     chunkNames(),
     true},
    // The chunk files of a live run (held locked, as a run holds them while it converts): the run
    // ends before it writes or removes anything, also where a killed run's files come first.
    refusedOutputs("chunk files of a live run",
                   [](const std::string& d) {
                     for (const std::string& name : chunkNames())
                       holdLocked(d + "/" + name);
                   },
                   kAnotherRun,
                   {"// EMEG artifacts > The chunk file recChunk00.tmp is held by a run in progress."}),
    refusedOutputs("chunk files of a killed run, then of a live one",
                   [](const std::string& d) {
                     const Strings names = chunkNames();
                     for (std::size_t j = 0; j < names.size(); ++j) {
                       if (j < 20)
                         writeBytes(d + "/" + names[j], {'o', 'l', 'd'});
                       else
                         holdLocked(d + "/" + names[j]);
                     }
                   },
                   kAnotherRun,
                   {"// EMEG artifacts > The chunk file recChunk20.tmp is held by a run in progress."}),
    {"chunk name taken by a folder",
     [](const std::string& d) { mkdir((d + "/recChunk05.tmp").c_str(), 0755); },
     kGood,
     true,
     1,
     {2, 1, 0},
     {"Error #21 while creating chunk 5."},
     {"// EMEG artifacts > Creating chunk #6/32", "// EMEG artifacts > recChunk05.tmp: Is a directory."}},
    {"sample not finite",
     nullptr,
     notFiniteSource(false),
     true,
     1,
     {2, 1, 0},
     {"The CTC file holds a value that is not a finite number in channel 1 at sample 37."},
     {}},
    {"samples not finite in two channels",
     nullptr,
     notFiniteSource(true),
     true,
     1,
     {2, 1, 0},
     {"The CTC file holds a value that is not a finite number in channel 0 at sample 38."},
     {}},
    refusedCcd(
        "CCD naming a path",
        [](const std::string& d) {
          std::vector<uint8_t> ccd = readBytes(testsupport::fixturePath("carried.ccd"));
          std::memcpy(&ccd[1], "../rec.ctc", 11);
          writeBytes(d + "/rec.ccd", ccd);
        },
        "The CCD file names an unusable file: \"../rec.ctc\"."),
    // File failures: the text and the wording of the error in the box, the file and the reason on a
    // log line of their own.
    {"CTC that is not there",
     nullptr,
     {},
     true,
     0,
     {2, 1, 0},
     {"Error accessing CTC file.<br>No such file or directory."},
     {"// EMEG artifacts > rec.ctc: No such file or directory."}},
    refusedCcd("CCD that is not there", nullptr, "Error accessing CCD file.<br>No such file or directory."),
    refusedCcd(
        "CCD shorter than its header",
        [](const std::string& d) { writeBytes(d + "/rec.ccd", std::vector<uint8_t>(583, 0)); },
        "Error accessing CCD file.<br>Attempt to read beyond the end of file."),
    // The outputs replace their targets as one set: a CCD that cannot be written leaves the earlier
    // CTC and protocols as they were.
    {"output CCD name taken by a folder",
     [](const std::string& d) {
       mkdir((d + "/rec_GRA.ccd").c_str(), 0755);
       plantEarlier(d, {"rec_GRA.ctc", "rec_GRA_ArtifactsTriggers.prt"});
     },
     kGood,
     true,
     1,
     {2, 1, 0},
     {"Error accessing CCD file.<br>Is a directory."},
     {"// EMEG artifacts > Writing CCD", "// EMEG artifacts > rec_GRA.ccd: Is a directory.",
      kNothingReplaced},
     false,
     {},
     {},
     true},
    // A protocol that cannot be replaced (immutable) after the CTC and the main protocol were: both are
    // put back, and the message says that nothing was replaced.
    [] {
      Hostile row = viaPrt(
          {"earlier artifact protocol immutable",
           [](const std::string& d) {
             plantProtocol(d, "rec.prt");
             plantEarlier(d, {"rec_GRA.ccd", "rec_GRA.ctc", "rec_GRA.prt", "rec_GRA_ArtifactsTriggers.prt"});
           },
           kGood,
           true,
           1,
           {2, 1, 0},
           {"Error writing the output files.<br>"
            "No output file was replaced: the earlier ones are left as they were."},
           {"// EMEG artifacts > Writing CCD",
            "// EMEG artifacts > cannot replace 'rec_GRA_ArtifactsTriggers.prt': Operation not permitted."}},
          "rec.prt");
      row.noop = true;
      row.immutable = "rec_GRA_ArtifactsTriggers.prt";
      return row;
    }(),
    // Outputs that would be an input under another name: refused before anything is written.
    viaCcd(refusedOutputs(
               "CCD named like its output", [](const std::string& d) { writeCarriedCcd(d, "rec_GRA.ccd"); },
               "The output file rec_GRA.ccd would be the same file as the input file rec_GRA.ccd."),
           "rec_GRA.ccd"),
    viaPrt(refusedOutputs(
               "protocol named like its output",
               [](const std::string& d) {
                 plantProtocol(d, "rec_GRA.prt");
               },
               "The output file rec_GRA.prt would be the same file as the input file rec_GRA.prt."),
           "rec_GRA.prt"),
    refusedOutputs(
        "output name a link to the source",
        [](const std::string& d) { ASSERT_EQ(symlink("rec.ctc", (d + "/rec_GRA.ctc").c_str()), 0); },
        "The output file rec_GRA.ctc would be the same file as the input file rec.ctc."),
    // A killed run's chunk would be removed, and here it is the CCD.
    viaCcd(refusedOutputs(
               "CCD named like a chunk file",
               [](const std::string& d) { writeCarriedCcd(d, "recChunk05.tmp"); },
               "The output file recChunk05.tmp would be the same file as the input file recChunk05.tmp."),
           "recChunk05.tmp"),
    // So is a chosen protocol, although it is read from "<base>.prt": as a chunk name, through a link
    // to one, or at the end of a link that has one.
    viaPrt(refusedOutputs(
               "protocol chosen at a chunk name",
               [](const std::string& d) { plantProtocol(d, "recChunk03.tmp"); },
               "The output file recChunk03.tmp would be the same file as the input file recChunk03.tmp."),
           "recChunk03.tmp"),
    viaPrt(refusedOutputs(
               "protocol chosen through a link to a chunk name",
               [](const std::string& d) {
                 plantProtocol(d, "recChunk03.tmp");
                 ASSERT_EQ(symlink("recChunk03.tmp", (d + "/chosen.tmp").c_str()), 0);
               },
               "The output file recChunk03.tmp would be the same file as the input file chosen.tmp."),
           "chosen.tmp"),
    viaPrt(refusedOutputs(
               "chunk name a link to the chosen protocol",
               [](const std::string& d) {
                 plantProtocol(d, "chosen.tmp");
                 ASSERT_EQ(symlink("chosen.tmp", (d + "/recChunk03.tmp").c_str()), 0);
               },
               "The output file recChunk03.tmp would be the same file as the input file chosen.tmp."),
           "chosen.tmp"),
    // What killed saves of the outputs left (no lock held) goes at the next save of each target;
    // one that a live save holds stays.
    succeeds({"temporaries of killed and live saves",
              [](const std::string& d) {
                for (const char* name : {"rec_GRA.ctc.sylvane-part-Ab12Cd00",
                                         "rec_GRA_ArtifactsTriggers.prt.sylvane-part-Pq56Rs00"})
                  writeBytes(d + "/" + name, {'o', 'l', 'd'});
                holdLocked(d + "/rec_GRA.ccd.sylvane-part-Xy34Zw00");
              },
              kGood,
              true,
              1,
              {2, 1, 0},
              {},
              {"// EMEG artifacts > Writing CCD", kSuccess}},
             kOutputs,
             {"rec_GRA.ctc.sylvane-part-Ab12Cd00", "rec_GRA_ArtifactsTriggers.prt.sylvane-part-Pq56Rs00"}),
};

// Each row: the result, the message boxes, the last log lines and the files the run added and
// removed; every input stays byte-identical and nothing else in the folder changes. Each run is
// bounded, so that an input read for ever fails its row instead of holding the suite.
TEST_F(GradscrubRun, HostileInputsEndWithTheirMessageAndLeaveTheInputs) {
  const auto clearFolder = [this] {
    for (const auto& entry : std::filesystem::directory_iterator(dir()))
      std::filesystem::remove_all(entry.path());
  };
  // In the bounded child: the answers, the run and what it left.
  const auto expectHostileRun = [this](const Hostile& f, const testsupport::FolderSnapshot& before) {
    if (f.choice != -1) {
      answerDialogs(f.ccd, f.prt, f.chooseCtc ? "rec.ctc" : "");
      if (f.choice == -2)
        control().queueAnswer(Answer::cancelOf(AnswerKind::Integer));
      else if (f.choice == -3)
        control().queueAnswer(Answer::ofIntegerUnclamped(-1));
      else if (f.choice > 0)
        answerChoice(f.choice, false);
    }
    EXPECT_EQ(execute(), f.result);
    const testsupport::FolderSnapshot after = testsupport::snapshotFolder(dir());
    EXPECT_EQ(control().messageBoxes(), f.boxes);
    const Strings log = control().logLines();
    const std::size_t tail = std::min(log.size(), f.logTail.size());
    EXPECT_EQ(Strings(log.end() - static_cast<std::ptrdiff_t>(tail), log.end()), f.logTail);
    EXPECT_FALSE(testsupport::contains(log, "// EMEG artifacts > Plugin execution was aborted."));
    if (!f.logged.empty()) {
      EXPECT_TRUE(testsupport::contains(log, f.logged)) << f.logged;
    }
    for (const std::string& name : f.removed) {
      if (name.find("Chunk") != std::string::npos) {
        EXPECT_TRUE(testsupport::contains(log, "// EMEG artifacts > The chunk file " + name +
                                                   " left by an earlier run was removed."))
            << name;
      }
    }
    const testsupport::FolderChanges changes = testsupport::compareSnapshots(before, after);
    EXPECT_EQ(changes.added, f.added);
    EXPECT_EQ(changes.removed, f.removed);
    EXPECT_TRUE(changes.changed.empty()) << "inputs and earlier outputs are never changed";
    if (!f.endless.empty()) {
      EXPECT_TRUE(testsupport::stillEndless(at(f.endless), f.endlessKind));
    }
    EXPECT_TRUE(testsupport::hostContractKept(control()));
  };
  std::vector<Hostile> rows = kHostileInputs;
  for (Hostile& row : endlessInputs())
    rows.push_back(std::move(row));
  for (const Hostile& f : rows) {
    SCOPED_TRACE(f.what);
    load(f.noop ? kNoArtifactModule : kModule);
    control().setVersion(f.version.major, f.version.minor, f.version.revision);
    if (!f.source.empty())
      writeBytes(at("rec.ctc"), f.source);
    if (!f.endless.empty()) {
      ASSERT_TRUE(testsupport::makeEndless(at(f.endless), f.endlessKind));
    }
    if (f.prepare)
      f.prepare(dir());
    if (!f.immutable.empty() && !testsupport::setImmutable(at(f.immutable), true)) {
      std::cout << "skipped (no immutable files here): " << f.what << "\n";
      clearFolder();
      continue;
    }
    const testsupport::FolderSnapshot before = testsupport::snapshotFolder(dir());
    EXPECT_TRUE(testsupport::endsWithinBounds([&] { expectHostileRun(f, before); }));
    if (!f.immutable.empty())
      testsupport::setImmutable(at(f.immutable), false);
    releaseHeldFiles();
    clearFolder();
  }
}

// A disk that fills while the output CTC is written: the chunk files fit, the output does not.
TEST_F(GradscrubRun, FullDiskNeverEndsInSuccess) {
  load(kNoArtifactModule);
  writeBytes(at("rec.ctc"), recording(1, 2, 1000, 1000.0f));
  answerDialogs("", "", "rec.ctc");
  answerChoice(1, false);
  bool result = true;
  {
    testsupport::FileSizeLimit limit(4096);
    ASSERT_TRUE(limit.active());
    result = execute();
  }
  EXPECT_FALSE(result);
  EXPECT_EQ(control().messageBoxes(), Strings{"Error writing CTC file.<br>File too large."});
  const Strings log = control().logLines();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(Strings(log.end() - 2, log.end()),
            (Strings{"// EMEG artifacts > rec_GRA.ctc: File too large.", kNothingReplaced}));
  EXPECT_EQ(filesHolding(dir(), "rec"), Strings{"rec.ctc"});
}

// A second run of the recording while the first puts its outputs in place (its chunks written and
// read back, its first rename under way) is refused before it writes or removes anything, and the
// folder ends with the first run's set whole: the set a run alone makes. The runs differ in their
// protocol, so that a mix of the two would show.
TEST_F(GradscrubRun, SecondRunDuringACommitIsRefusedAndTheFirstSetStaysWhole) {
  load(kNoArtifactModule);
  writeBytes(at("rec.ctc"), kGood);
  plantProtocol(dir(), "rec.prt");
  const auto firstRun = [this] {
    answerDialogs("", "rec.prt", "rec.ctc");
    answerChoice(1, false);
    return execute();
  };
  int toParent[2];
  int toChild[2];
  ASSERT_EQ(pipe(toParent), 0);
  ASSERT_EQ(pipe(toChild), 0);
  std::fflush(nullptr);
  const pid_t first = fork();
  ASSERT_GE(first, 0);
  if (first == 0) {
    gRenamePause = {true, toParent[1], toChild[0]};
    _exit(firstRun() ? 0 : 1);
  }
  close(toParent[1]);
  close(toChild[0]);
  pollfd paused{toParent[0], POLLIN, 0};
  char byte = 0;
  const bool reached = poll(&paused, 1, 60000) == 1 && read(toParent[0], &byte, 1) == 1;
  EXPECT_TRUE(reached) << "the first run never reached the commit of its outputs";
  if (reached) {
    const testsupport::FolderSnapshot before = testsupport::snapshotFolder(dir());
    EXPECT_TRUE(testsupport::endsWithinBounds([&] {
      answerDialogs("", "", "rec.ctc");
      answerChoice(1, false);
      EXPECT_FALSE(execute());
      EXPECT_EQ(control().messageBoxes(), Strings{kAnotherRun});
      EXPECT_TRUE(testsupport::contains(
          control().logLines(),
          "// EMEG artifacts > The chunk file recChunk00.tmp is held by a run in progress."));
      EXPECT_EQ(testsupport::snapshotFolder(dir()), before) << "the second run wrote or removed a file";
    }));
  }
  ASSERT_EQ(write(toChild[1], "g", 1), 1);
  int status = 0;
  pid_t ended = 0;
  for (int waited = 0; waited < 6000 && (ended = waitpid(first, &status, WNOHANG)) == 0; ++waited)
    usleep(10000);
  if (ended != first) {
    kill(first, SIGKILL);
    waitpid(first, &status, 0);
    ADD_FAILURE() << "the first run did not end";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the first run did not succeed";
  close(toParent[0]);
  close(toChild[1]);
  const testsupport::FolderSnapshot raced = testsupport::snapshotFolder(dir());
  for (const char* name : {"rec_GRA.ctc", "rec_GRA.ccd", "rec_GRA.prt", "rec_GRA_ArtifactsTriggers.prt"})
    std::filesystem::remove(at(name));
  EXPECT_TRUE(testsupport::endsWithinBounds([&] {
    EXPECT_TRUE(firstRun());
    EXPECT_EQ(testsupport::snapshotFolder(dir()), raced);
  }));
}

// A folder the run cannot write in: the chunk files are its first files there. Root writes in any
// folder, so a root run drops to an unprivileged user in a child process for this case.
TEST_F(GradscrubRun, ReadOnlyFolderEndsAtTheFirstChunk) {
  load(kModule);
  ASSERT_EQ(mkdir(at("ro").c_str(), 0755), 0);
  writeBytes(at("ro/rec.ctc"), kGood);
  answerDialogs("", "", "ro/rec.ctc");
  answerChoice(1, false);
  ASSERT_EQ(chmod(at("ro").c_str(), 0555), 0);
  ASSERT_EQ(chmod(dir().c_str(), 0755), 0);
  const auto run = [&] {
    const bool result = execute();
    return !result && control().messageBoxes() == Strings{"Error #13 while creating chunk 0."} &&
           !control().logLines().empty() &&
           control().logLines().back() == "// EMEG artifacts > ro/recChunk00.tmp: Permission denied." &&
           filesHolding(at("ro"), "_GRA").empty() && readBytes(at("ro/rec.ctc")) == kGood;
  };
  if (geteuid() != 0) {
    EXPECT_TRUE(run()) << testsupport::joinedLines(control().messageBoxes());
  } else {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const bool dropped = setgid(65534) == 0 && setuid(65534) == 0;
      _exit(dropped && run() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The child's answers were used in the child only.
    control().reset();
    loaded_ = false;
  }
  chmod(at("ro").c_str(), 0755);
}

} // namespace
