// A ProtocolFile set through the VTC header, or named inside a linked VTC file, links that protocol.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/prt.h"
#include "tests/hostsim/volume_fixture.h"

namespace {

using hostsim_test::Volumes;
using hostsim_test::vtcFile;
using hostsim_test::VtcSpec;
using hostsim_test::writeBytes;

TEST_F(Volumes, ProtocolFileSetThroughTheHeaderLinksThatProtocol) {
  openVolume();
  formats::PrtFile prt;
  prt.timeUnit = formats::PrtTimeUnit::Volumes;
  prt.experiment = "Sparse";
  prt.conditions.push_back({"Rest", {1}, {10}, 80, 80, 80});
  prt.conditions.push_back({"Task", {11}, {20}, 255, 0, 0});
  std::string error;
  ASSERT_TRUE(formats::writePrt(workDir_.path() + "/run.prt", prt, error)) << error;
  std::vector<float> floats;
  std::vector<uint16_t> ints;
  writeBytes("in.vtc", vtcFile(VtcSpec{}, floats, ints));
  ASSERT_EQ(api().zlLinkVTCToCurrentVMR("in.vtc", 0), 1);
  Protocol_Record protocol;
  EXPECT_EQ(api().zlGetProtocol(&protocol), 0);

  VTC_Header header;
  api().zlGetHeaderOfVTCOfCurrentVMR(&header);
  std::strcpy(header.ProtocolFile, (workDir_.path() + "/run.prt").c_str());
  header.NrOfVolumes = 99; // the data's own length stays
  api().zlSetHeaderOfVTCOfCurrentVMR(&header);
  ASSERT_EQ(api().zlGetProtocol(&protocol), 1);
  EXPECT_EQ(protocol.NrOfConditions, 2);
  VTC_Header after;
  api().zlGetHeaderOfVTCOfCurrentVMR(&after);
  EXPECT_EQ(after.NrOfLinkedProtocols, 1);
  EXPECT_EQ(after.NrOfVolumes, 3);
  EXPECT_STREQ(after.ProtocolFile, header.ProtocolFile);

  // "<none>" forgets the protocol, and the count the caller wrote stays.
  std::strcpy(after.ProtocolFile, "<none>");
  after.NrOfLinkedProtocols = 1;
  after.ProtocolFlag = 1;
  api().zlSetHeaderOfVTCOfCurrentVMR(&after);
  EXPECT_EQ(api().zlGetProtocol(&protocol), 0);
  api().zlGetHeaderOfVTCOfCurrentVMR(&header);
  EXPECT_EQ(header.NrOfLinkedProtocols, 1);
  EXPECT_EQ(header.ProtocolFlag, 1);

  // A VTC file that names a protocol beside it links that protocol as well.
  ASSERT_EQ(::mkdir("runs", 0755), 0);
  ASSERT_TRUE(formats::writePrt(workDir_.path() + "/runs/beside.prt", prt, error)) << error;
  VtcSpec named;
  named.protocol = "beside.prt";
  writeBytes("runs/named.vtc", vtcFile(named, floats, ints));
  ASSERT_EQ(api().zlLinkVTCToCurrentVMR("runs/named.vtc", 0), 1);
  ASSERT_EQ(api().zlGetProtocol(&protocol), 1);
  EXPECT_EQ(protocol.NrOfConditions, 2);
  api().zlGetHeaderOfVTCOfCurrentVMR(&header);
  EXPECT_EQ(header.NrOfLinkedProtocols, 1);
  EXPECT_STREQ(header.ProtocolFile, "beside.prt");
  expectClean();
}

} // namespace
