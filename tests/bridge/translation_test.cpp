// The line passes and the handlers of P, S and T lines.
#include <gtest/gtest.h>

#include "tests/bridge/bridge_fixture.h"
#include "bridge/core/bridge_texts.h"

namespace kestrell {
namespace {

using testing::BridgeTest;
using testing::Cp;

using TextLines = BridgeTest;

// The fields come after the header's semicolon. The empty field between ";;" sends nothing. "край"
// has no semicolon after it, so it is not a field and is never sent. Marking changes only the
// header's "__" to "OK" and leaves the rest of the line as it was.
TEST_F(TextLines, EachNonEmptyFieldIsOneCommandAndTheTailIsNotPrinted) {
  LoadLines({"P,1,a,b,__;Първи ред;;Втори ред;край"});
  bridge_.RunReceiptLines();
  EXPECT_EQ(printer_.Commands(), CpList({"FiscalText Първи ред", "FiscalText Втори ред"}));
  EXPECT_EQ(bridge_.salesLines()[0], Cp("P,1,a,b,OK;Първи ред;;Втори ред;край"));
}

// The leading and trailing blanks of a field reach the printer unchanged, so P fields are not
// trimmed.
TEST_F(TextLines, FieldsKeepTheirBlanks) {
  LoadLines({"P,1,a,b,__;  two blanks ;"});
  bridge_.RunReceiptLines();
  EXPECT_EQ(printer_.Commands(), CpList({"FiscalText   two blanks "}));
}

// A line with no semicolon has no fields at all. Nothing is sent, and the "__" stays in place.
TEST_F(TextLines, LineWithoutSemicolonSendsNothingAndStaysUnmarked) {
  LoadLines({"P,1,a,b,__ no fields"});
  bridge_.RunReceiptLines();
  EXPECT_TRUE(printer_.Commands().empty());
  EXPECT_EQ(bridge_.salesLines()[0], "P,1,a,b,__ no fields");
}

// A line can be marked with no command sent: an empty field list still counts as handled.
TEST_F(TextLines, LineWithOnlyTheHeaderSemicolonIsMarkedWithoutSending) {
  LoadLines({"P,1,a,b,__;"});
  bridge_.RunReceiptLines();
  EXPECT_TRUE(printer_.Commands().empty());
  EXPECT_EQ(bridge_.salesLines()[0], "P,1,a,b,OK;");
}

// "FiscalText b" answers 3. The first line ends on b and stays unmarked. The second line sends b
// first and a last, and is marked. So only the last field's result decides the mark.
TEST_F(TextLines, NonZeroResultOfTheLastFieldLeavesTheLineUnmarked) {
  printer_.results[Cp("FiscalText b")] = 3;
  LoadLines({"P,1,a,b,__;a;b;", "P,1,a,b,__;b;a;"});
  bridge_.RunReceiptLines();
  EXPECT_EQ(bridge_.salesLines()[0], "P,1,a,b,__;a;b;");
  EXPECT_EQ(bridge_.salesLines()[1], "P,1,a,b,OK;b;a;");
}

// The rejection stops the whole pass at once. The server's text comes back as the PrinterError
// message, the second line is never sent, and the first line stays unmarked.
TEST_F(TextLines, RejectedTextEndsThePassWithTheServersError) {
  printer_.failingCommands[Cp("FiscalText a")] = Cp("Непозната команда !");
  LoadLines({"P,1,a,b,__;a;", "P,1,a,b,__;b;"});
  try {
    bridge_.RunReceiptLines();
    FAIL() << "no exception";
  } catch (const PrinterError& error) {
    EXPECT_EQ(error.what(), Cp("Непозната команда !"));
  }
  EXPECT_EQ(printer_.Commands(), CpList({"FiscalText a"}));
  EXPECT_EQ(bridge_.salesLines()[0], "P,1,a,b,__;a;");
}

// The nonfiscal pass skips the S and T lines and the bare "P". It sends the P line as
// NonfiscalText and marks it. No pause is taken even though linePauseMs is 50.
TEST_F(TextLines, NonfiscalPassSendsOnlyPLinesWithoutPauses) {
  bridge_.settings().linePauseMs = 50;
  LoadLines({"S,1,a,b,__;Хляб;1;1;", "P,1,a,b,__;Ред;", "T,1,a,b,__;1;1;", "P"});
  bridge_.RunNonfiscalLines();
  EXPECT_EQ(printer_.Commands(), CpList({"NonfiscalText Ред"}));
  EXPECT_EQ(bridge_.salesLines()[1], Cp("P,1,a,b,OK;Ред;"));
  EXPECT_TRUE(sleeper_.pauses.empty());
}

using SaleLines = BridgeTest;

// The command is the item name, a tab, the tax group "Б", the price, "*" and the quantity. Fields
// after the quantity are ignored.
TEST_F(SaleLines, SendsItemTaxGroupPriceAndQuantity) {
  LoadLines({"S,1,a,b,__;Мляко;1.20;2;extra;"});
  bridge_.RunReceiptLines();
  EXPECT_EQ(printer_.Commands(), CpList({"RegisterItem Мляко\tБ1.20*2"}));
  EXPECT_EQ(bridge_.salesLines()[0], Cp("S,1,a,b,OK;Мляко;1.20;2;extra;"));
}

// The empty price field is dropped, so the fields after it move up. Quantity 3 lands in the price
// slot, and the quantity slot after "*" is left empty.
TEST_F(SaleLines, EmptyFieldMovesTheLaterFieldsUp) {
  LoadLines({"S,1,a,b,__;Хляб;;3;"});
  bridge_.RunReceiptLines();
  EXPECT_EQ(printer_.Commands(), CpList({"RegisterItem Хляб\tБ3*"}));
}

// A rejected sale does not stop the pass. The next sale is still sent and marked. The data error
// is shown once as Information, and the rejected line stays unmarked.
TEST_F(SaleLines, RejectedSaleShowsDataErrorOnceAndThePassGoesOn) {
  printer_.failingCommands[Cp("RegisterItem Хляб\tБ1.20*2")] = Cp("Синтактична грешка");
  LoadLines({"S,1,a,b,__;Хляб;1.20;2;", "S,1,a,b,__;Мляко;2.00;1;"});
  bridge_.RunReceiptLines();
  EXPECT_EQ(printer_.Commands(),
            CpList({"RegisterItem Хляб\tБ1.20*2", "RegisterItem Мляко\tБ2.00*1"}));
  EXPECT_EQ(ui_.messages,
            (std::vector<testing::ShownMessage>{{text::DataError(), MessageKind::Information}}));
  EXPECT_EQ(text::DataError(), Cp("Грешка в данните!"));
  EXPECT_EQ(bridge_.salesLines()[0], Cp("S,1,a,b,__;Хляб;1.20;2;"));
  EXPECT_EQ(bridge_.salesLines()[1], Cp("S,1,a,b,OK;Мляко;2.00;1;"));
}

// Unlike a P line, a sale line is marked even when the result is not zero. The result stays
// readable through LastCommandResult.
TEST_F(SaleLines, NonZeroResultIsStoredAndTheLineMarkedAllTheSame) {
  printer_.results[Cp("RegisterItem Хляб\tБ1*1")] = 7;
  LoadLines({"S,1,a,b,__;Хляб;1;1;"});
  bridge_.RunReceiptLines();
  EXPECT_EQ(bridge_.LastCommandResult(), 7);
  EXPECT_EQ(bridge_.salesLines()[0], Cp("S,1,a,b,OK;Хляб;1;1;"));
}

// Holds one total line, the secondTotal setting to run it with, and the exact commands it must
// produce.
struct TotalCase {
  const char* line;
  int secondTotal;
  std::vector<std::string> commands;
};
// Prints the line and the setting so that a failing row is shown readably.
void PrintTo(const TotalCase& c, std::ostream* out) {
  *out << testing::Printable(c.line) << " secondtotal " << c.secondTotal;
}

class TotalLines : public BridgeTest, public ::testing::WithParamInterface<TotalCase> {};

// Each row must also leave its line marked, whatever commands it sent.
TEST_P(TotalLines, PaymentCodeAndAmountDecideTheCommands) {
  bridge_.settings().secondTotal = GetParam().secondTotal;
  LoadLines({GetParam().line});
  bridge_.RunReceiptLines();
  EXPECT_EQ(printer_.Commands(), GetParam().commands);
  EXPECT_EQ(bridge_.salesLines()[0], MarkedLine(GetParam().line));
}

// In these rows, code 2 with a non-zero amount sends "N" plus the amount and then a bare total,
// whether secondTotal is 0 or 1. A zero amount, including " 2 " with "-0", sends one bare total,
// or two when secondTotal is 1. Code 1 and "P" send "P" plus the amount, with a bare total added
// when secondTotal is 2. The amount text goes out untrimmed, as " 1e1 " shows.
INSTANTIATE_TEST_SUITE_P(
    PaymentTable, TotalLines,
    ::testing::Values(TotalCase{"T,1,a,b,__;2;12.50;", 0, {"Total \tN12.50", "Total \t"}},
                      TotalCase{"T,1,a,b,__;2;12.50;", 1, {"Total \tN12.50", "Total \t"}},
                      TotalCase{"T,1,a,b,__;2;0.00;", 0, {"Total \t"}},
                      TotalCase{"T,1,a,b,__;2;0.00;", 1, {"Total \t", "Total \t"}},
                      TotalCase{"T,1,a,b,__; 2 ;-0;", 0, {"Total \t"}},  // code trimmed, zero
                      TotalCase{"T,1,a,b,__;1;12.50;", 0, {"Total \tP12.50"}},
                      TotalCase{"T,1,a,b,__;1;12.50;", 2, {"Total \tP12.50", "Total \t"}},
                      TotalCase{"T,1,a,b,__;1;", 0, {"Total \t"}},
                      TotalCase{"T,1,a,b,__;1;", 1, {"Total \t", "Total \t"}},
                      TotalCase{
                          "T,1,a,b,__;P; 5.00;", 0, {"Total \tP 5.00"}},  // amount not trimmed
                      TotalCase{"T,1,a,b,__;2; 1e1 ;", 0, {"Total \tN 1e1 ", "Total \t"}}));

using TotalLineErrors = BridgeTest;

// Each of these amounts fails on code 2, even the empty one, and the error quotes the raw text.
// With the comma read as a point, "1.234,50" becomes "1.234.50", which is still no number. Nothing
// is sent for any of them.
TEST_F(TotalLineErrors, AmountThatIsNoNumberEndsThePass) {
  for (const char* amount : {"12,50.1", "1.234,50", "abc", "", "1.2.3"}) {
    LoadLines({std::string("T,1,a,b,__;2;") + amount + ";"});
    try {
      bridge_.RunReceiptLines();
      FAIL() << amount;
    } catch (const BridgeError& error) {
      const std::string expected =
          std::string("'") + amount + "' is not a valid floating point value";
      EXPECT_EQ(error.what(), expected);
    }
  }
  EXPECT_TRUE(printer_.Commands().empty());
}

// A decimal comma is read as a point, and the printer gets the point.
TEST_F(TotalLineErrors, DecimalCommaIsAPoint) {
  // "2,40" goes out as N2.40 and "3,5" as P3.5. The point replaces the comma, and no digits are
  // added.
  LoadLines({"T,1,a,b,__;2;2,40;", "T,1,a,b,__;1;3,5;"});
  bridge_.RunReceiptLines();
  EXPECT_EQ(printer_.Commands(), CpList({"Total \tN2.40", "Total \t", "Total \tP3.5"}));
}

// A failure of the bare second total is swallowed. The T line is still marked and the next P line
// is sent.
TEST_F(TotalLineErrors, FailedSecondTotalIsIgnored) {
  printer_.failingCommands["Total \t"] = "printer error";
  LoadLines({"T,1,a,b,__;2;3.00;", "P,1,a,b,__;next;"});
  bridge_.RunReceiptLines();
  EXPECT_EQ(printer_.Commands(), CpList({"Total \tN3.00", "Total \t", "FiscalText next"}));
  EXPECT_EQ(bridge_.salesLines()[0], "T,1,a,b,OK;2;3.00;");
}

// A failure of the main total ends the pass by throwing. The T line stays unmarked, and the P line
// after it is never sent.
TEST_F(TotalLineErrors, FailedTotalEndsThePassUnmarked) {
  printer_.failingCommands["Total \tP3.00"] = "printer error";
  LoadLines({"T,1,a,b,__;1;3.00;", "P,1,a,b,__;next;"});
  EXPECT_THROW(bridge_.RunReceiptLines(), PrinterError);
  EXPECT_EQ(printer_.Commands(), CpList({"Total \tP3.00"}));
  EXPECT_EQ(bridge_.salesLines()[0], "T,1,a,b,__;1;3.00;");
}

// Because the code is read as "12.50" and not as 2, the line takes the P form, as any code other
// than 2 does in the table above.
TEST_F(TotalLineErrors, HeaderWithAnEmptyFieldTakesTheCodeFromTheWrongPlace) {
  LoadLines({"T,1,,b,__;2;12.50;"});  // word 6 is now "12.50"
  bridge_.RunReceiptLines();
  EXPECT_EQ(printer_.Commands(), CpList({"Total \tP12.50"}));
}

using ReceiptPass = BridgeTest;

// The line type is read after the leading blanks are trimmed, and it is case-sensitive: "s" is not
// a sale. "  S" and "" are too short to be handled at all.
TEST_F(ReceiptPass, ShortLinesAndOtherTypesAreSkippedPausesFollowHandledLines) {
  bridge_.settings().linePauseMs = 30;
  LoadLines({"  S", "", "X,1,a,b,__;x;", "  P,1,a,b,__;текст;", "s,1,a,b,__;lower;1;1;"});
  bridge_.RunReceiptLines();
  EXPECT_EQ(printer_.Commands(), CpList({"FiscalText текст"}));
  // After the X line, the P line and the lower-case line; not after the short ones.
  EXPECT_EQ(sleeper_.pauses, (std::vector<int>{30, 30, 30}));
  EXPECT_EQ(bridge_.salesLines()[3], Cp("P,1,a,b,OK;текст;"));  // stored without its blanks
}

// The DOS table converts each command as a whole before it is sent. The total holds only Latin
// characters, so it is sent as written.
TEST_F(ReceiptPass, DosTableConvertsWholeLinesAndTheSaleTaxGroup) {
  bridge_.settings().useDosCodeTable = true;
  LoadLines({"S,1,a,b,__;Хляб;1.20;2;", "P,1,a,b,__;Благодарим!;", "T,1,a,b,__;1;2.40;"});
  bridge_.RunReceiptLines();
  const std::vector<std::string> expected{EncodeForDos(Cp("RegisterItem Хляб\tБ1.20*2")),
                                          EncodeForDos(Cp("FiscalText Благодарим!")),
                                          "Total \tP2.40"};
  EXPECT_EQ(printer_.Commands(), expected);
  // After conversion each letter of "Хляб" takes one byte. The tax group therefore sits right
  // after the name and the tab, where byte 0x81 is expected.
  EXPECT_EQ(printer_.Commands()[0].find('\x81'), std::string("RegisterItem ").size() + 5);
  // Marked lines keep the shop's own letters: only what is sent is converted.
  EXPECT_EQ(bridge_.salesLines()[0], Cp("S,1,a,b,OK;Хляб;1.20;2;"));
  EXPECT_EQ(bridge_.salesLines()[1], Cp("P,1,a,b,OK;Благодарим!;"));
}

}  // namespace
}  // namespace kestrell
