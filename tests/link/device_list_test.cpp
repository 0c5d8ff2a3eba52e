/*
 * Drives the device list against a fake port source whose ports are set per name to answer or not,
 * to delay, to refuse a second open, or to vanish. Rescan probes the listed serial ports and
 * network addresses side by side, keeps the ports where a printer answered, and records their
 * serial numbers and tax number without holding the port open. Clients then open a listed printer
 * by index or serial number and share one port per printer, while a later Rescan or CloseDevice
 * closes that port under any link still using it. Parameterised cases pin how identity and tax
 * replies are parsed and cut.
 */
#include <gtest/gtest.h>

#include "tests/support/case_name.h"
#include "server/link/device_list.h"
#include "tests/support/fake_port_source.h"

using namespace tallerin;
using testing_support::FakePortConfig;
using testing_support::FakePortSource;

namespace {

// A port that opens but where no printer answers, so the probe drops it.
FakePortConfig NoPrinter() {
  FakePortConfig c;
  c.answers = false;
  return c;
}

// The device and memory serial numbers go in the last two comma-separated fields of the identity
// reply.
FakePortConfig Printer(const std::string& serial, const std::string& memory = "FM000001") {
  FakePortConfig c;
  c.identity = "1,2,3,4," + serial + "," + memory;
  return c;
}

TEST(DeviceList, KeepsOnlyThePortsWhereAPrinterAnswered) {
  FakePortSource source;
  source.listed = std::vector<std::string>{"COM1", "COM2", "COM3"};
  source.ports = {
      {"COM1", NoPrinter()}, {"COM2", Printer("DT000042", "FM000042")}, {"COM3", NoPrinter()}};
  DeviceList list(source);
  // Rescan returns how many printers it kept: one of three ports.
  EXPECT_EQ(list.Rescan(), 1u);
  ASSERT_EQ(list.Count(), 1u);
  const auto entry = list.Entry(0);
  EXPECT_EQ(entry->PortName(), "COM2");
  EXPECT_EQ(entry->DeviceSerial(), "DT000042");
  EXPECT_EQ(entry->MemorySerial(), "FM000042");
  ASSERT_NE(entry->TaxNumber(), nullptr);
  // The tax number comes from a separate query, answered here by the fake's default reply.
  EXPECT_EQ(*entry->TaxNumber(), "1234567890");
  EXPECT_EQ(entry->Port(), nullptr) << "the list holds no open port until a client connects";
}

TEST(DeviceList, ProbesComOneAndTwoWhenTheSystemListsNoPort) {
  FakePortSource source;
  // COM1 has no configuration in the fake, yet it still shows among the opened names, so both
  // fallback names are probed.
  source.ports = {{"COM2", Printer("DT2")}};
  DeviceList list(source);
  EXPECT_EQ(list.Rescan(), 1u);
  auto opened = source.Opened();
  // The probes run in parallel, so the order of opens is not fixed and is sorted before comparing.
  std::sort(opened.begin(), opened.end());
  EXPECT_EQ(opened, (std::vector<std::string>{"COM1", "COM2"}));
  EXPECT_EQ(list.Entry(0)->PortName(), "COM2");
}

TEST(DeviceList, ListsPrintersInTheSystemsOrderWhateverOrderTheProbesFinish) {
  FakePortSource source;
  source.listed = std::vector<std::string>{"COM7", "COM3"};
  FakePortConfig slow = Printer("SLOW");
  slow.probeDelayMs = 150;  // finishes last
  source.ports = {{"COM7", slow}, {"COM3", Printer("FAST")}};
  DeviceList list(source);
  EXPECT_EQ(list.Rescan(), 2u);
  // Entries follow the system's order, COM7 then COM3, even though COM7's probe finishes 150 ms
  // after COM3's.
  EXPECT_EQ(list.Entry(0)->DeviceSerial(), "SLOW");
  EXPECT_EQ(list.Entry(1)->DeviceSerial(), "FAST");
}

TEST(DeviceList, ProbesAllPortsAtTheSameTime) {
  FakePortSource source;
  std::vector<std::string> names;
  for (int i = 1; i <= 6; ++i) {
    names.push_back("COM" + std::to_string(i));
    source.ports[names.back()] = Printer("DT" + std::to_string(i));
  }
  source.listed = names;
  source.barrierSize = 6;  // each probe waits until all six are under way
  DeviceList list(source);
  EXPECT_EQ(list.Rescan(), 6u);
  EXPECT_EQ(source.barrierMisses.load(), 0) << "the probes did not run side by side";
}

TEST(DeviceList, NetworkPrintersAreProbedWithTheSerialPortsAndListedAfterThem) {
  // Both branches probe the two network addresses together with COM1 and COM2, whether those names
  // came from the system list or from the fallback.
  for (const bool systemListsPorts : {true, false}) {
    SCOPED_TRACE(systemListsPorts ? "ports listed" : "no ports listed: COM1 and COM2");
    FakePortSource source;
    if (systemListsPorts) source.listed = std::vector<std::string>{"COM1", "COM2"};
    source.network = {"tcp://127.0.0.1:9100", "tcp://127.0.0.1:9101"};
    FakePortConfig slowSerial = Printer("SERIAL");
    slowSerial.probeDelayMs = 150;  // the network printers answer first
    source.ports = {{"COM1", NoPrinter()},
                    {"COM2", slowSerial},
                    {"tcp://127.0.0.1:9100", Printer("NET1")},
                    {"tcp://127.0.0.1:9101", NoPrinter()}};
    source.barrierSize = 4;  // each probe waits until all four are under way
    DeviceList list(source);
    EXPECT_EQ(list.Rescan(), 2u);
    ASSERT_EQ(list.Count(), 2u);
    // The serial port comes first even though the network printer answered first; COM1 and the
    // silent network address are dropped.
    EXPECT_EQ(list.Entry(0)->PortName(), "COM2");
    EXPECT_EQ(list.Entry(1)->PortName(), "tcp://127.0.0.1:9100");
    EXPECT_EQ(list.Entry(1)->DeviceSerial(), "NET1");
    EXPECT_EQ(source.barrierMisses.load(), 0) << "the probes did not run side by side";
  }
}

// identityReply and taxReply are what the fake answers to the two queries and taxFails makes the
// tax query fail; listed says whether the port survives the probe, and the last three fields are
// what its entry must report.
struct IdentityCase {
  const char* name;
  std::string identityReply;
  bool taxFails;
  std::string taxReply;
  bool listed;
  std::string deviceSerial, memorySerial;
  const char* tax;  // null: absent
};
TALLERIN_CASE_PRINTER(IdentityCase)

class ProbeIdentity : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(ProbeIdentity, ReadsTheSerialNumbersAndTaxNumber) {
  const IdentityCase& c = GetParam();
  FakePortSource source;
  source.listed = std::vector<std::string>{"COM1"};
  FakePortConfig config;
  config.identity = c.identityReply;
  config.taxFails = c.taxFails;
  config.tax = c.taxReply;
  source.ports = {{"COM1", config}};
  DeviceList list(source);
  EXPECT_EQ(list.Rescan(), c.listed ? 1u : 0u);
  ASSERT_EQ(list.Count(), c.listed ? 1u : 0u);
  if (!c.listed) return;
  const auto entry = list.Entry(0);
  EXPECT_EQ(entry->DeviceSerial(), c.deviceSerial);
  EXPECT_EQ(entry->MemorySerial(), c.memorySerial);
  if (c.tax == nullptr) {
    EXPECT_EQ(entry->TaxNumber(), nullptr);
  } else {
    ASSERT_NE(entry->TaxNumber(), nullptr);
    EXPECT_EQ(*entry->TaxNumber(), c.tax);
  }
}

// The identity reply needs at least two commas, so DT1,FM1 alone drops the port; serial numbers
// are cut to 14 characters, FM3456789012345678 becoming FM345678901234; the tax number ends at a
// comma or is cut to 15; and a failed tax query keeps the entry without a tax number.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProbeIdentity,
    ::testing::Values(
        IdentityCase{"plain", "a,b,c,d,DT1,FM1", false, "123,x", true, "DT1", "FM1", "123"},
        IdentityCase{"two_commas_are_enough", ",DT1,FM1", false, "123", true, "DT1", "FM1", "123"},
        IdentityCase{"exactly_one_comma_is_left_out", "DT1,FM1", false, "", false, "", "", nullptr},
        IdentityCase{"no_comma_is_left_out", "DT1", false, "", false, "", "", nullptr},
        IdentityCase{"long_memory_serial_cut_to_14", "x,DT1,FM3456789012345678", false, "1", true,
                     "DT1", "FM345678901234", "1"},
        IdentityCase{"long_device_serial_cut_to_14", "x,DT345678901234567,FM1", false, "1", true,
                     "DT345678901234", "FM1", "1"},
        IdentityCase{"tax_without_comma_cut_to_15", "x,DT1,FM1", false, "1234567890123456789", true,
                     "DT1", "FM1", "123456789012345"},
        IdentityCase{"tax_query_fails", "x,DT1,FM1", true, "", true, "DT1", "FM1", nullptr}),
    [](const auto& info) { return CaseName(info); });

TEST(DeviceList, ProbeSendsEachFrameOnceAndClosesItsPort) {
  FakePortSource source;
  source.listed = std::vector<std::string>{"COM1", "COM2"};
  source.ports = {{"COM1", NoPrinter()}, {"COM2", Printer("DT2")}};
  DeviceList list(source);
  list.Rescan();
  EXPECT_EQ(source.sends.load(), 2) << "one status query per port, no resend";
  // Nothing stays open: a client's OpenDevice opens the port anew.
  EXPECT_EQ(source.OpenCount("COM2"), 1);
  ASSERT_NE(list.OpenDevice(0), nullptr);
  // The probe closed its own open, so OpenDevice opens the port a second time.
  EXPECT_EQ(source.OpenCount("COM2"), 2);
}

TEST(DeviceList, IndexesOutsideTheListGiveNothing) {
  FakePortSource source;
  DeviceList empty(source);
  EXPECT_EQ(empty.Count(), 0u);
  // An empty list answers every index and serial lookup with null or false rather than failing.
  EXPECT_EQ(empty.Entry(0), nullptr);
  EXPECT_EQ(empty.OpenDevice(0), nullptr);
  EXPECT_FALSE(empty.CloseDevice(0));
  EXPECT_EQ(empty.FindBySerial("DT1"), nullptr);

  source.listed = std::vector<std::string>{"COM1"};
  source.ports = {{"COM1", Printer("DT1")}};
  DeviceList list(source);
  list.Rescan();
  EXPECT_EQ(list.Entry(1), nullptr);
  // A negative index is out of range too.
  EXPECT_EQ(list.Entry(-1), nullptr);
  EXPECT_EQ(list.OpenDevice(1), nullptr);
  EXPECT_FALSE(list.CloseDevice(1));
  EXPECT_TRUE(list.CloseDevice(0)) << "true also when the entry had no open port";
}

TEST(DeviceList, ClientsOfOnePrinterShareItsPort) {
  FakePortSource source;
  source.listed = std::vector<std::string>{"COM1"};
  source.ports = {{"COM1", Printer("DT1")}};
  DeviceList list(source);
  list.Rescan();
  const auto first = list.OpenDevice(0);
  const auto second = list.OpenDevice(0);
  ASSERT_NE(first, nullptr);
  // The second OpenDevice reuses the port the first opened, so both clients hold one object.
  EXPECT_EQ(first, second);
  EXPECT_EQ(source.OpenCount("COM1"), 2) << "the probe's open and one client open";
}

TEST(DeviceList, PortThatCannotBeOpenedLeavesTheEntryWithout) {
  FakePortSource source;
  source.listed = std::vector<std::string>{"COM1"};
  source.ports = {{"COM1", Printer("DT1")}};
  DeviceList list(source);
  list.Rescan();
  source.ports["COM1"].exists = false;  // unplugged since the scan
  EXPECT_EQ(list.OpenDevice(0), nullptr);
  // The failed open leaves the entry listed but without a port.
  EXPECT_EQ(list.Entry(0)->Port(), nullptr);
}

TEST(DeviceList, FindBySerialComparesExactly) {
  FakePortSource source;
  source.listed = std::vector<std::string>{"COM1", "COM2"};
  // Two printers whose serial numbers differ only in case; the lookup must pick the upper-case one
  // at index 1 and match no other casing.
  source.ports = {{"COM1", Printer("dt000001")}, {"COM2", Printer("DT000001")}};
  DeviceList list(source);
  list.Rescan();
  int32_t index = -1;
  // FindBySerial hands back the same shared port OpenDevice(1) gives and writes the entry's index
  // through the pointer.
  EXPECT_EQ(list.FindBySerial("DT000001", &index), list.OpenDevice(1));
  EXPECT_EQ(index, 1);
  EXPECT_EQ(list.FindBySerial("Dt000001"), nullptr);
  EXPECT_EQ(list.FindBySerial(""), nullptr) << "an empty serial number names no printer";
}

TEST(DeviceList, ReplacedListClosesItsPortsAndTheirLinksFailAsNotConnected) {
  FakePortSource source;
  source.listed = std::vector<std::string>{"COM1"};
  source.ports = {{"COM1", Printer("DT1")}};
  DeviceList list(source);
  list.Rescan();
  DeviceLink link;
  link.SetPort(list.OpenDevice(0));
  DeviceReply reply;
  // The link talks through the port the list opened, here with the status command 0x4A.
  ASSERT_EQ(link.Transact(0x4A, nullptr, 0, reply), LINK_OK);

  // A rescan builds a new list and closes the old list's ports, so the link still pointing at the
  // old port reports LINK_NOT_OPEN instead of reaching the printer.
  EXPECT_EQ(list.Rescan(), 1u);
  EXPECT_EQ(link.Transact(0x4A, nullptr, 0, reply), LINK_NOT_OPEN);

  link.SetPort(list.OpenDevice(0));
  ASSERT_EQ(link.Transact(0x4A, nullptr, 0, reply), LINK_OK);
  // CloseDevice does the same for a single entry.
  list.CloseDevice(0);
  EXPECT_EQ(link.Transact(0x4A, nullptr, 0, reply), LINK_NOT_OPEN);
}

TEST(DeviceList, RescanFindsPrintersWhosePortsClientsHold) {
  FakePortSource source;
  // With exclusive ports an open fails while another open is held, so the second Rescan cannot
  // reopen the two ports the clients hold and must still list both printers.
  source.exclusive = true;
  source.listed = std::vector<std::string>{"COM1", "COM2"};
  source.ports = {{"COM1", Printer("DT1")}, {"COM2", Printer("DT2")}};
  DeviceList list(source);
  ASSERT_EQ(list.Rescan(), 2u);
  ASSERT_NE(list.OpenDevice(0), nullptr);
  ASSERT_NE(list.OpenDevice(1), nullptr);
  EXPECT_EQ(list.Rescan(), 2u) << "a port held open by a client hid its printer from the probe";
}

TEST(DeviceList, NothingFoundLeavesNoList) {
  FakePortSource source;
  source.listed = std::vector<std::string>{"COM1"};
  source.ports = {{"COM1", Printer("DT1")}};
  DeviceList list(source);
  list.Rescan();
  source.ports["COM1"] = NoPrinter();
  // Once no printer answers, the rescan returns zero and the earlier entry is gone rather than
  // kept.
  EXPECT_EQ(list.Rescan(), 0u);
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(list.Entry(0), nullptr);
}

}  // namespace
