/*
 * Gives every user-facing message as a `std::string` in code page 1251, the encoding the rest of
 * the bridge shows. Fixed texts come from the `KESTRELL_TEXT` macro: each is a function that
 * converts its UTF-8 literal on first call and returns the cached result after that. Texts that
 * take values are built on each call by converting only the fixed parts and appending the caller's
 * values as they are. So paths, reasons, replies and settings keys must already be in the result's
 * encoding. The English file messages are returned with no conversion at all.
 */
#include "bridge/core/bridge_texts.h"

#include <cstdio>

#include "bridge/core/settings.h"
#include "common/text_codec.h"

namespace kestrell::text {

// Each generated function holds a function-local static, so the conversion runs once, on the first
// call. The language makes that first initialisation thread-safe. The returned reference stays
// valid for the rest of the program.
#define KESTRELL_TEXT(name, utf8)                                        \
  const std::string& name() {                                            \
    static const std::string converted = tallerin::Cp1251FromUtf8(utf8); \
    return converted;                                                    \
  }

// The `#undef` after the list keeps the macro from reaching code outside this block.
KESTRELL_TEXT(DataError, "Грешка в данните!")
KESTRELL_TEXT(DeviceConnectFailed, "Грешка при свързване към устойството!")
KESTRELL_TEXT(PrinterConnectFailed, "Грешка при свързване с касата!")
KESTRELL_TEXT(ObjectCreateFailed, "Неуспешна връзка с касата!")
KESTRELL_TEXT(ReceiptStillOpen, "Отворен е бон!")
KESTRELL_TEXT(AskCloseProgram, "Желаете ли да затворите Brenvik?")
KESTRELL_TEXT(NoPrinterObject, "Няма връзка с касата!")
KESTRELL_TEXT(RenameFailed, "Не успях да преименувам ")
KESTRELL_TEXT(ReportToIt, "Съобщете незабавно на ИТ отдела!")
KESTRELL_TEXT(AskRegisterServer,
              "Модула за фискалния принтер не е инсталиран!\r\nИскате ли да го регистрирате сега?")
KESTRELL_TEXT(InstallFailed, "Неуспешно инсталиране - ")
KESTRELL_TEXT(FileMissing, " липсва! ")
KESTRELL_TEXT(ProgramNotStarted, " не може да бъде стартиран! ")
KESTRELL_TEXT(ServerDeviceConnectFailed, "Грешка при свързване към устройството !")
KESTRELL_TEXT(DeviceSerialLabel, "Сер. No ")
KESTRELL_TEXT(MemorySerialLabel, "ФП No")
KESTRELL_TEXT(TaxNumberLabel, "Булстат")
KESTRELL_TEXT(ServiceTotalCommand, "Total Служебен TOTAL")
KESTRELL_TEXT(SaleTaxGroup, "Б")
KESTRELL_TEXT(PrinterReadyAgain, "Касата отново е готова. Печатането продължава.")
KESTRELL_TEXT(
    ReceiptGoneFromPrinter,
    "Бонът е затворен или анулиран на касата, преди да бъде довършен; не се печата отново.")
KESTRELL_TEXT(ReceiptStepsChanged,
              "Стъпките на бона се промениха, докато бонът е отворен; бонът се анулира.")
KESTRELL_TEXT(CommandInterrupted,
              "Командата е прекъсната; касата може да я е изпълнила. Проверете касата, преди да я "
              "пратите отново.")
KESTRELL_TEXT(StepRefusedBefore, "Касата отказа стъпка на бона.")

#undef KESTRELL_TEXT

std::string RegistrationNotEnded(int seconds) {
  // The number is put into the text before the conversion, which changes nothing for it because
  // digits are ASCII. For example, 30 becomes "30" inside the sentence.
  return tallerin::Cp1251FromUtf8("регистрацията не завърши за " + std::to_string(seconds) +
                                  " секунди! ");
}

// The code is written as "0x" and eight upper-case hex digits, zero-padded. For example, code 5
// becomes "0x00000005". The hex text is ASCII, so converting the whole string leaves it as it is.
std::string RegistrationEndedWithCode(unsigned long code) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", code);
  return tallerin::Cp1251FromUtf8(std::string("регистрацията завърши с грешка ") + hex + "! ");
}

// Unlike the other texts, this one and `CannotCreateFile` are English and are not converted.
std::string CannotOpenFile(const std::string& path, const std::string& reason) {
  return "Cannot open file \"" + path + "\". " + reason;
}

std::string CannotCreateFile(const std::string& path, const std::string& reason) {
  return "Cannot create file \"" + path + "\". " + reason;
}

// Only the literal pieces go through `Cp1251FromUtf8`. `path` and `reason` are inserted between
// them unchanged.
std::string JournalUnusable(const std::string& path, const std::string& reason) {
  return tallerin::Cp1251FromUtf8("Дневникът на бележките \"") + path +
         tallerin::Cp1251FromUtf8("\" не може да се запише: ") + reason +
         tallerin::Cp1251FromUtf8(". Нищо не се печата, докато не се оправи.");
}

std::string PrinterNotReady(const std::string& reason) {
  return tallerin::Cp1251FromUtf8("Касата не е готова: ") + reason +
         tallerin::Cp1251FromUtf8(" Печатането ще продължи, когато е готова.");
}

std::string ReceiptCannotBeResumed(const std::string& file) {
  return tallerin::Cp1251FromUtf8("Файлът \"") + file +
         tallerin::Cp1251FromUtf8(
             "\" е променен или липсва, докато бонът му е отворен; бонът се анулира.");
}

// The status is masked to 24 bits and printed as 6 hex digits; the fiscal memory status is masked
// to 16 bits and printed as 4 digits. For example, status -1 and fiscal memory status 0x12 give
// "FFFFFF 0012". The masks keep the text at 11 characters, well inside the buffer.
std::string PrinterStatusBytes(int status, int fiscalMemoryStatus) {
  char text[64];
  std::snprintf(text, sizeof text, "%06X %04X", static_cast<unsigned>(status) & 0xFFFFFFu,
                static_cast<unsigned>(fiscalMemoryStatus) & 0xFFFFu);
  return tallerin::Cp1251FromUtf8("Състояние на касата ") + text;
}

std::string BadReceiptCounters(const std::string& reply) {
  return tallerin::Cp1251FromUtf8("Неразбираем отговор за отворения бон: ") + reply;
}

std::string DirectoryHeldByOther(const std::string& directory) {
  return tallerin::Cp1251FromUtf8("Друго копие на Brenvik вече следи директорията \"") + directory +
         tallerin::Cp1251FromUtf8("\". Това копие не печата от нея.");
}

namespace {

// The way out for a printer that takes no UNP.
std::string TurnUnpOff() {
  // `kUniqueSaleNumbersKey` and `kSettingsSection` are appended unconverted between the converted
  // parts. The text ends with a closing parenthesis and a full stop.
  return tallerin::Cp1251FromUtf8(" Ако касата не приема УНП, сложете ") + kUniqueSaleNumbersKey +
         tallerin::Cp1251FromUtf8("=0 в Fisk.ini (раздел ") + kSettingsSection + ").";
}

}  // namespace

// This text ends with the settings advice from `TurnUnpOff` and then a final sentence, in that
// order.
std::string UnpRefused(const std::string& unp, const std::string& reason) {
  return tallerin::Cp1251FromUtf8("Касата отказа да отвори бон с УНП ") + unp + " (" + reason +
         ")." + TurnUnpOff() + tallerin::Cp1251FromUtf8(" Файлът чака.");
}

// This text and `BadOperatorCode` name the expected form of their value. The check itself is done
// by the caller.
std::string NoSerialForUnp(const std::string& serial) {
  return tallerin::Cp1251FromUtf8("Серийният номер на касата '") + serial +
         tallerin::Cp1251FromUtf8("' не става за УНП (8 латински букви или цифри).") + TurnUnpOff();
}

std::string BadOperatorCode(const std::string& code) {
  return tallerin::Cp1251FromUtf8("Кодът на оператора за УНП '") + code +
         tallerin::Cp1251FromUtf8("' трябва да е 4 латински букви или цифри (") + kOperatorCodeKey +
         tallerin::Cp1251FromUtf8(" в Fisk.ini).");
}

std::string SaleNumbersUsedUp(const std::string& serial) {
  return tallerin::Cp1251FromUtf8("Номерата на УНП на касата ") + serial +
         tallerin::Cp1251FromUtf8(" са изчерпани (9999999).");
}

std::string SaleNumberCounterDamaged(const std::string& path) {
  return tallerin::Cp1251FromUtf8("Броячът на УНП \"") + path +
         tallerin::Cp1251FromUtf8(
             "\" е повреден; не се печатат бонове с УНП, докато не се оправи.");
}

std::string LedgerUnusable(const std::string& path, const std::string& reason) {
  return tallerin::Cp1251FromUtf8("Регистърът на бележките \"") + path +
         tallerin::Cp1251FromUtf8("\" не може да се запише: ") + reason + ".";
}

std::string NothingToPrint(const std::string& file) {
  return tallerin::Cp1251FromUtf8("Файлът \"") + file +
         tallerin::Cp1251FromUtf8(
             "\" няма нищо за печат (няма чакащ ред T или C); остава в директорията.");
}

// `line` is written in decimal as given; this function does not change its counting base.
std::string FileRejected(const std::string& file, std::size_t line, const std::string& reason) {
  return tallerin::Cp1251FromUtf8("Файлът \"") + file + tallerin::Cp1251FromUtf8("\", ред ") +
         std::to_string(line) + ": " + reason +
         tallerin::Cp1251FromUtf8(". Не е отпечатан и е преместен в otkazani.");
}

// English and unconverted, like the file-opening texts.
std::string NotAFloatingPointValue(const std::string& value) {
  return "'" + value + "' is not a valid floating point value";
}

}  // namespace kestrell::text
