// The plug-in kit without a host: texts and fields, formatted lines, dialog parameters, the busy
// cursor guard, exits, the host-function gate and record boxes. The host's functions are stood in
// for by recording functions written straight into the library's table.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame/box.h"
#include "frame/dialog.h"
#include "frame/host_api.h"
#include "frame/records.h"
#include "frame/report.h"
#include "frame/text.h"

namespace {

using Strings = std::vector<std::string>;

// What the stand-in host functions saw, in call order.
Strings events;
// Net count of busy-cursor shows minus stops, so 0 after a test means every show was matched by a
// stop.
int busyShown = 0;

void recordLog(const char* line) {
  events.push_back(std::string("log:") + line);
}
void recordBox(const char* text) {
  events.push_back(std::string("box:") + text);
}
void recordShow() {
  events.push_back("busy:show");
  ++busyShown;
}
void recordStop() {
  events.push_back("busy:stop");
  --busyShown;
}

// A fresh table with the log, message box and busy cursor bound; reset again at the end.
class Kit : public testing::Test {
protected:
  // Starts from a value-initialised HostApi, so every function not bound on the next lines is
  // null; the host-function gate test below relies on zlGetIntParameter and zlGetFloatParameter
  // being unbound.
  void SetUp() override {
    frame::hostApi = frame::HostApi{};
    frame::hostApi.zlLogText = recordLog;
    frame::hostApi.zlMessageBox = recordBox;
    frame::hostApi.zlShowBusyCursor = recordShow;
    frame::hostApi.zlStopBusyCursor = recordStop;
    events.clear();
    busyShown = 0;
  }
  // Resetting the table here means no recording function stays bound for a later test, including
  // the plain TEST cases that use no fixture.
  void TearDown() override { frame::hostApi = frame::HostApi{}; }
};

// A heap block of exactly N bytes seen as a record field, so that the sanitizers catch a read or a
// write past its end.
template <std::size_t N> struct ExactField {
  // Allocated with exactly N bytes and left uninitialised, so the test has to fill every byte it
  // cares about.
  std::unique_ptr<char[]> bytes{new char[N]};
  // Reinterprets the block as a reference to char[N], so the frame's array-taking helpers deduce N
  // from the type and read at most N bytes.
  char (&field())[N] { return *reinterpret_cast<char(*)[N]>(bytes.get()); }
};

// ---- Fields and host buffers -------------------------------------------------------------------

TEST(FieldText, StopsAtTheNulOrAtTheFieldsEnd) {
  ExactField<8> full;
  std::memcpy(full.bytes.get(), "ABCDEFGH", 8); // no NUL: the host filled it to the last byte
  // With no NUL in the 8 bytes, the text ends at the field's last byte, not after it.
  EXPECT_EQ(frame::fieldText(full.field()), "ABCDEFGH");

  ExactField<8> shorter;
  // The embedded NUL at index 2 ends the text, so the bytes after it are ignored.
  std::memcpy(shorter.bytes.get(), "AB\0DEFGH", 8);
  EXPECT_EQ(frame::fieldText(shorter.field()), "AB");

  EXPECT_EQ(frame::bufferText(full.bytes.get(), 8), "ABCDEFGH");
  EXPECT_EQ(frame::bufferText(shorter.bytes.get(), 8), "AB");
  EXPECT_EQ(frame::bufferText(nullptr), "");
}

TEST(CopyField, CutsToLeaveTheNulAndClearsTheRest) {
  ExactField<6> f;
  std::memset(f.bytes.get(), 'x', 6);
  // The 'x' fill is replaced: "ab" is followed by four NULs, which clear the whole rest of the
  // field.
  frame::copyField(f.field(), "ab");
  EXPECT_EQ(std::string(f.bytes.get(), 6), std::string("ab\0\0\0\0", 6));
  // Eight characters into a 6-byte field: five are kept so that the sixth byte can hold the NUL.
  frame::copyField(f.field(), "abcdefgh");
  EXPECT_EQ(std::string(f.bytes.get(), 6), std::string("abcde\0", 6));
  EXPECT_EQ(frame::fieldText(f.field()), "abcde");
}

TEST_F(Kit, CopyToHostBufferCutsALongTextAndWarnsOnce) {
  struct Case {
    std::size_t length;
    bool warned;
  };
  // The lengths straddle the 255-character limit: 255 fits with no warning, while 256 and 1000 are
  // cut to 255 and log one warning each.
  for (const Case& c : {Case{0, false}, Case{255, false}, Case{256, true}, Case{1000, true}}) {
    SCOPED_TRACE(c.length);
    events.clear();
    // A fresh exact-size buffer for each case, so a write past kHostTextSize bytes is caught by
    // the sanitizers.
    ExactField<frame::kHostTextSize> buffer;
    const std::string text(c.length, 'n');
    frame::copyToHostBuffer(buffer.bytes.get(), text, "map name", "// Kit> ");
    EXPECT_EQ(frame::fieldText(buffer.field()), text.substr(0, 255));
    const Strings warning = {"log:// Kit> Warning: the map name is longer than 255 characters and is cut."};
    EXPECT_EQ(events, c.warned ? warning : Strings{});
  }
  // The 1000-character case left its single warning in events, so a size that is still 1 shows
  // that the null buffer added no entry.
  frame::copyToHostBuffer(nullptr, std::string(300, 'n'), "map name", "// Kit> ");
  EXPECT_EQ(events.size(), 1u) << "no buffer: nothing written, nothing cut";
}

// ---- Formatted lines ---------------------------------------------------------------------------

TEST(FormatText, BuildsLinesOfAnyLength) {
  EXPECT_EQ(frame::formatText("%s", ""), "");
  // Shows that precision specifiers and an escaped %% pass through to the result.
  EXPECT_EQ(frame::formatText("// EDW> %1.1f %%", 12.345), "// EDW> 12.3 %");
  const std::string name(3000, 'v');
  // A 3000-character argument is longer than a fixed line buffer, so the whole name must come back
  // uncut.
  const std::string line =
      frame::formatText("// Plugin>>>> VOI n. %i : %s (%i VMR voxels)", 7, name.c_str(), 42);
  EXPECT_EQ(line, "// Plugin>>>> VOI n. 7 : " + name + " (42 VMR voxels)");
  // Two 3000-character names and one separator give 6001 characters.
  EXPECT_EQ(frame::formatText("%s|%s", name.c_str(), name.c_str()).size(), 2 * name.size() + 1);
}

// ---- Dialog parameters -------------------------------------------------------------------------

void fillWithoutNul(const char* /*name*/, char* buffer) {
  std::memset(buffer, 'p', frame::kHostTextSize); // a host breaking its contract: no NUL
}
void answerName(const char* name, char* buffer) {
  // Echoes the asked-for name, so the result shows which parameter name reached the host.
  std::strcpy(buffer, name);
}
void recordString(const char* name, const char* value) {
  events.push_back(std::string("string ") + name + " = " + value);
}
void recordInt(const char* name, int value) {
  events.push_back(std::string("int ") + name + " = " + std::to_string(value));
}
void recordFloat(const char* name, float value) {
  events.push_back(std::string("float ") + name + " = " + std::to_string(value));
}

TEST_F(Kit, DialogParametersGoToTheirTypedHostFunctions) {
  frame::hostApi.zlGetStringParameter = answerName;
  EXPECT_EQ(frame::stringParameter("Command"), "Command");
  frame::hostApi.zlGetStringParameter = fillWithoutNul;
  // The host left no NUL, yet the result stops at 255 characters.
  EXPECT_EQ(frame::stringParameter("Command"), std::string(255, 'p'));

  frame::hostApi.zlSetStringParameter = recordString;
  frame::hostApi.zlSetIntParameter = recordInt;
  frame::hostApi.zlSetFloatParameter = recordFloat;
  // A std::string and a string literal both go to the string setter, an int goes to the int setter
  // and a float to the float setter; std::to_string prints 0.5f as 0.500000.
  frame::setParameter("A", std::string("text"));
  frame::setParameter("B", "literal");
  frame::setParameter("C", 3);
  frame::setParameter("D", 0.5f);
  EXPECT_EQ(events, (Strings{"string A = text", "string B = literal", "int C = 3", "float D = 0.500000"}));
}

// ---- Busy cursor -------------------------------------------------------------------------------

bool showThenLeaveEarly(bool early) {
  frame::BusyCursor busy;
  busy.show();
  busy.show(); // shown once however often it is asked
  if (early) {
    // Returning here leaves the guard's destructor to stop the cursor.
    return false;
  }
  // The second stop adds no event, and the show after it is stopped again by the destructor.
  busy.stop();
  busy.stop();
  busy.show();
  return true;
}

// The exception leaves the guard while it is shown, so its destructor must stop the cursor during
// unwinding.
void showThenThrow() {
  frame::BusyCursor busy;
  busy.show();
  throw std::runtime_error("failed");
}

TEST_F(Kit, BusyCursorIsStoppedOnEveryWayOut) {
  EXPECT_FALSE(showThenLeaveEarly(true));
  EXPECT_EQ(events, (Strings{"busy:show", "busy:stop"}));
  EXPECT_TRUE(showThenLeaveEarly(false));
  EXPECT_EQ(busyShown, 0);
  EXPECT_THROW(showThenThrow(), std::runtime_error);
  EXPECT_EQ(busyShown, 0);
  // 2 events from the early return, 4 from the full path (show, stop, show and the destructor's
  // stop) and 2 from the throw make 8.
  EXPECT_EQ(events.size(), 8u);
}

// An engine's listener that the shell forwards to its own guard.
struct Forwarding : frame::Listener {
  // Routes the engine guard's cursor requests to the shell's guard, as a listener that is not a
  // HostListener.
  explicit Forwarding(frame::BusyCursor& shell) : shell_(shell) {}
  void showBusyCursor() override { shell_.show(); }
  void stopBusyCursor() override { shell_.stop(); }
  frame::BusyCursor& shell_;
};

TEST_F(Kit, AnEngineGuardStopsTheShellsCursorOrHandsItBack) {
  {
    frame::BusyCursor shell;
    shell.show();
    frame::HostListener<> listener(shell);
    {
      // An engine guard built on the listener with true emits no show of its own, as the event
      // list at the end shows.
      frame::BusyCursor engine(listener, true);
      engine.release(); // completed: the shell keeps the cursor
    }
    EXPECT_TRUE(shell.shown());
    {
      frame::BusyCursor engine(listener, true);
      // Not released: the guard's destructor stops the cursor through the listener, which here
      // means through the shell's guard.
      listener.log("refused");
    }
    EXPECT_FALSE(shell.shown()) << "a refusal stops the cursor through the shell's guard";
  }
  // Exactly one show and one stop: the shell's show and the refused engine guard's stop.
  EXPECT_EQ(events, (Strings{"busy:show", "log:refused", "busy:stop"}));
  EXPECT_EQ(busyShown, 0);

  events.clear();
  frame::BusyCursor shell;
  shell.show();
  Forwarding forwarding(shell);
  // During unwinding the engine guard's destructor calls Forwarding::stopBusyCursor, which stops
  // the shell's cursor.
  EXPECT_THROW(
      {
        frame::BusyCursor engine(forwarding, true);
        throw std::runtime_error("failed");
      },
      std::runtime_error);
  EXPECT_FALSE(shell.shown());
  EXPECT_EQ(events, (Strings{"busy:show", "busy:stop"}));
}

// ---- Exits -------------------------------------------------------------------------------------

TEST_F(Kit, LeaveTakesTheExitsStepsInItsOrder) {
  struct Case {
    frame::Exit exit;
    Strings events;
  };
  // The order string gives the steps: b stops the cursor, m shows the box, l logs the line. When b
  // is missing, the cursor is still stopped after the other steps, as the "l" and "m" cases show.
  const Case cases[] = {
      {{"bml", "Box.", "// Kit> Line.", false}, {"busy:stop", "box:Box.", "log:// Kit> Line."}},
      {{"mlb", "Box.", "// Kit> Line.", true}, {"box:Box.", "log:// Kit> Line.", "busy:stop"}},
      {{"l", "", "// Kit> Line.", true}, {"log:// Kit> Line.", "busy:stop"}},
      {{"m", "Box.", "", false}, {"box:Box.", "busy:stop"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exit.order);
    events.clear();
    frame::BusyCursor busy;
    busy.show();
    // Cleared after the show, so only leave's own steps are compared.
    events.clear();
    EXPECT_EQ(frame::leave(busy, c.exit), c.exit.result);
    EXPECT_EQ(events, c.events);
    EXPECT_FALSE(busy.shown());
  }
  events.clear();
  // Without a cursor guard only the box and the log remain, in the order's sequence, and the
  // exit's result is returned.
  EXPECT_FALSE(frame::leave(frame::Exit{"ml", "Box.", "Line.", false}));
  EXPECT_EQ(events, (Strings{"box:Box.", "log:Line."}));
}

TEST_F(Kit, ARefusalStopsTheCursorThenShowsThenLogs) {
  frame::BusyCursor busy;
  busy.show();
  // refuse always returns false: it stops the given cursor first, then shows the text, then logs
  // it after the prefix with " Exiting plugin." appended.
  EXPECT_FALSE(frame::refuse("No mask.", "// Kit> ", &busy));
  EXPECT_FALSE(frame::refuse("No VOI.", "// Kit> "));
  EXPECT_EQ(events, (Strings{"busy:show", "busy:stop", "box:No mask.", "log:// Kit> No mask. Exiting plugin.",
                             "box:No VOI.", "log:// Kit> No VOI. Exiting plugin."}));

  events.clear();
  frame::BusyCursor shell;
  shell.show();
  frame::HostListener<> listener(shell);
  frame::BusyCursor engine(listener, true);
  // With a listener and an engine guard, the shell's cursor is stopped before the box and the log
  // line.
  EXPECT_FALSE(frame::refuse(listener, "Bad weights.", "// Kit> ", &engine));
  EXPECT_FALSE(shell.shown());
  EXPECT_EQ(events, (Strings{"busy:show", "busy:stop", "box:Bad weights.",
                             "log:// Kit> Bad weights. Exiting plugin."}));
}

// ---- Host functions ----------------------------------------------------------------------------

TEST_F(Kit, RequireHostFunctionsNamesTheFirstMissingOne) {
  // SetUp bound zlLogText and zlShowBusyCursor but not the two parameter getters, so
  // zlGetIntParameter is the first name in this list that is missing.
  constexpr const char* kUsed[] = {"zlLogText", "zlShowBusyCursor", "zlGetIntParameter",
                                   "zlGetFloatParameter"};
  EXPECT_FALSE(frame::requireHostFunctions(kUsed, "// Kit> "));
  EXPECT_EQ(events, Strings{"log:// Kit> The host lacks zlGetIntParameter. Exiting plugin."});

  events.clear();
  // Captureless lambdas convert to plain function pointers, which the table's members take.
  frame::hostApi.zlGetIntParameter = [](const char*) { return 0; };
  frame::hostApi.zlGetFloatParameter = [](const char*) { return 0.0f; };
  EXPECT_TRUE(frame::requireHostFunctions(kUsed, "// Kit> "));
  EXPECT_TRUE(events.empty());

  // A name the table does not know is reported as missing, just as an unbound one is.
  constexpr const char* kUnknown[] = {"zlLogText", "zlNoSuchFunction"};
  EXPECT_FALSE(frame::requireHostFunctions(kUnknown, "// Kit> "));
  EXPECT_EQ(events, Strings{"log:// Kit> The host lacks zlNoSuchFunction. Exiting plugin."});

  events.clear();
  frame::hostApi.zlLogText = nullptr; // no log to tell it in: refused quietly
  EXPECT_FALSE(frame::requireHostFunctions(kUsed, "// Kit> "));
  EXPECT_TRUE(events.empty());
}

// ---- Boxes -------------------------------------------------------------------------------------

TEST(Box, CopiesComparesAndCountsTheGrid) {
  // Worked numbers: X 57..231 is 174/3 = 58, Y 52..172 is 120/3 = 40, and Z 59..197 is 138/3 = 46.
  VTC_Header vtc{};
  vtc.XStart = 57;
  vtc.XEnd = 231;
  vtc.YStart = 52;
  vtc.YEnd = 172;
  vtc.ZStart = 59;
  vtc.ZEnd = 197;
  vtc.Resolution = 3;
  NRVMPs_Header set{};
  frame::setBox(set, frame::boxOf(vtc));
  EXPECT_EQ(frame::boxOf(set), frame::boxOf(vtc));
  const frame::BoxDims dims = frame::boxDims(frame::boxOf(set));
  EXPECT_EQ(dims.x, 58);
  EXPECT_EQ(dims.y, 40);
  EXPECT_EQ(dims.z, 46); // 138 / 3
  EXPECT_EQ(dims.voxels(), 58 * 40 * 46);

  // 139/3 is 46.33, which rounds down to 46, while the changed end still makes the boxes unequal.
  set.ZEnd = 198;
  EXPECT_NE(frame::boxOf(set), frame::boxOf(vtc));
  EXPECT_EQ(frame::boxDims(frame::boxOf(set)).z, 46) << "a partial voxel is not counted";

  // INT32_MAX minus INT32_MIN is 4294967295, which fits only in a 64-bit count.
  frame::Box wide{INT32_MIN, INT32_MAX, 0, 1, 0, 1, 1};
  EXPECT_EQ(frame::boxDims(wide).x, 4294967295LL) << "counted in 64 bits";
  // A zero or negative resolution gives zero dimensions and zero voxels instead of a division by
  // it.
  for (int32_t resolution : {0, -2}) {
    wide.resolution = resolution;
    const frame::BoxDims none = frame::boxDims(wide);
    EXPECT_EQ(none.x, 0);
    EXPECT_EQ(none.voxels(), 0);
  }
}

} // namespace
