/*
 * Tests MorvelCore, which serves a client from a shared device list. The tests cover what it
 * reports before connecting, and how connecting by number, its own rescan and another client's
 * rescan change its link. They also check how two objects share one opened port. The fake source
 * lists an answering printer on COM1 and a silent COM5, so the fixture's rescan finds exactly one
 * device.
 */
#include <gtest/gtest.h>

#include "server/link/collecting_error_sink.h"
#include "tests/support/fake_port_source.h"
#include "server/automation/morvel_core.h"
#include "common/text_codec.h"

using namespace tallerin;
using testing_support::FakePortConfig;
using testing_support::FakePortSource;

namespace {

std::string Cp(const char* utf8) { return Cp1251FromUtf8(utf8); }

// The serial becomes the fifth identity field and, prefixed with FM, the sixth; DeviceSerial and
// MemorySerial read these back.
FakePortConfig Printer(const std::string& serial) {
  FakePortConfig c;
  c.identity = "1,2,3,4," + serial + ",FM" + serial;
  c.tax = "TAX" + serial;
  return c;
}

class MorvelCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source.listed = std::vector<std::string>{"COM1", "COM5"};
    source.ports = {{"COM1", Printer("DT1")}};
    source.ports["COM5"].answers = false;
    ASSERT_EQ(devices.Rescan(), 1u);
  }

  FakePortSource source;
  DeviceList devices{source};
  CollectingErrorSink errors;
  // The last argument is what Version returns unchanged.
  MorvelCore morvel{devices, errors, "2, 0, 1, 16"};
};

// Before any connect, the object answers from the device list. Indexes past the list or below zero
// give an empty string, and a command fails with result 0.
TEST_F(MorvelCoreTest, NewObjectAnswersFromStoredState) {
  EXPECT_EQ(morvel.DeviceCount(), 1);
  EXPECT_EQ(morvel.Status(), 0);
  EXPECT_EQ(morvel.FiscalMemoryStatus(), 0);
  EXPECT_EQ(morvel.LastResult(), "");
  EXPECT_EQ(morvel.Version(), "2, 0, 1, 16");
  EXPECT_EQ(morvel.DeviceSerial(0), "DT1");
  EXPECT_EQ(morvel.MemorySerial(0), "FMDT1");
  EXPECT_EQ(morvel.TaxNumber(0), "TAXDT1");
  EXPECT_EQ(morvel.DeviceSerial(1), "");
  EXPECT_EQ(morvel.TaxNumber(-1), "");
  int32_t result = -1;
  EXPECT_FALSE(morvel.ExecuteCommand("status", result));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(errors.ErrorInfo(), Cp(u8"Серийния интерфейс не инициализиран!"));
}

// Index 1 is past the one-entry list, so the connect fails: the link from index 0 stays usable and
// DeviceIndex stays 0, but ConnectedSerial is cleared.
TEST_F(MorvelCoreTest, FailedConnectKeepsTheOldLinkButForgetsTheSerial) {
  ASSERT_TRUE(morvel.ConnectToDeviceNumber(0));
  EXPECT_EQ(morvel.ConnectedSerial(), "DT1");
  EXPECT_FALSE(morvel.ConnectToDeviceNumber(1));
  EXPECT_EQ(errors.ErrorInfo(), Cp(u8"Грешка при свързване към устройството !"));
  EXPECT_EQ(morvel.ConnectedSerial(), "");
  EXPECT_EQ(morvel.DeviceIndex(), 0);
  int32_t result = -1;
  EXPECT_TRUE(morvel.ExecuteCommand("status", result)) << "still connected to entry 0";
}

// Status packs status bytes 0 to 2 and FiscalMemoryStatus bytes 4 and 5, all 0x80 in the fake's
// reply.
TEST_F(MorvelCoreTest, StatusPropertiesPackTheLastReplysBytes) {
  ASSERT_TRUE(morvel.ConnectToDeviceNumber(0));
  int32_t result = 0;
  ASSERT_TRUE(morvel.ExecuteCommand("status", result));
  EXPECT_EQ(morvel.Status(), 0x808080);
  EXPECT_EQ(morvel.FiscalMemoryStatus(), 0x8080);
  int32_t open = -1;
  ASSERT_TRUE(morvel.IsOpen(open));
  EXPECT_EQ(open, 0);
}

// COM1 is opened twice in all, once by the fixture's probe and once for both objects, which then
// share that port.
TEST_F(MorvelCoreTest, TwoObjectsShareThePortWithTheirOwnSequences) {
  CollectingErrorSink otherErrors;
  MorvelCore other(devices, otherErrors, "");
  ASSERT_TRUE(morvel.ConnectToDeviceNumber(0));
  ASSERT_TRUE(other.ConnectToDeviceNumber(0));
  EXPECT_EQ(morvel.Link().Port(), other.Link().Port());
  EXPECT_EQ(source.OpenCount("COM1"), 2) << "the probe's open and one shared open";
}

// After the rescan the entry points at COM5, and the next command succeeds without a new connect,
// with the index still 0.
TEST_F(MorvelCoreTest, RescanFindsThePrinterAgainOnAnotherPort) {
  ASSERT_TRUE(morvel.ConnectToDeviceNumber(0));
  // The printer moves from COM1 to COM5.
  source.ports["COM1"].answers = false;
  source.ports["COM5"] = Printer("DT1");
  int32_t count = -1;
  ASSERT_TRUE(morvel.RescanDevices(count));
  EXPECT_EQ(count, 1);
  EXPECT_EQ(devices.Entry(0)->PortName(), "COM5");
  int32_t result = 0;
  EXPECT_TRUE(morvel.ExecuteCommand("status", result));
  EXPECT_EQ(morvel.DeviceIndex(), 0);
}

// When the rescan finds no printer, the object is left without a port and reports the
// not-initialised message.
TEST_F(MorvelCoreTest, RescanThatLosesThePrinterLeavesTheObjectNotConnected) {
  ASSERT_TRUE(morvel.ConnectToDeviceNumber(0));
  source.ports["COM1"].answers = false;
  int32_t count = -1;
  ASSERT_TRUE(morvel.RescanDevices(count));
  EXPECT_EQ(count, 0);
  int32_t result = 0;
  EXPECT_FALSE(morvel.ExecuteCommand("status", result));
  EXPECT_EQ(errors.ErrorInfo(), Cp(u8"Серийния интерфейс не инициализиран!"));
}

// A rescan by another object invalidates this object's port too, so ConnectToDeviceNumber has to
// be called again.
TEST_F(MorvelCoreTest, AnotherClientsRescanInvalidatesOurPort) {
  CollectingErrorSink otherErrors;
  MorvelCore other(devices, otherErrors, "");
  ASSERT_TRUE(morvel.ConnectToDeviceNumber(0));
  int32_t count = -1;
  ASSERT_TRUE(other.RescanDevices(count));
  int32_t result = 0;
  EXPECT_FALSE(morvel.ExecuteCommand("status", result));
  EXPECT_EQ(errors.ErrorInfo(), Cp(u8"Серийния интерфейс не инициализиран!"));
  // Reconnecting by number works again.
  ASSERT_TRUE(morvel.ConnectToDeviceNumber(0));
  EXPECT_TRUE(morvel.ExecuteCommand("status", result));
}

// ConnectToDeviceSerial reports success but attaches no port, so the following command still
// fails.
TEST_F(MorvelCoreTest, ConnectToDeviceSerialChangesNothing) {
  EXPECT_TRUE(morvel.ConnectToDeviceSerial("DT1"));
  int32_t result = 0;
  EXPECT_FALSE(morvel.ExecuteCommand("status", result));
}

}  // namespace
