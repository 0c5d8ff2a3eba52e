// Every text the bridge shows or sends of its own, in code page 1251.
//
// The texts are kept here as UTF-8 literals and converted once, on first use, so
// that each message exists in one place only.
#pragma once

#include <cstddef>
#include <string>

namespace kestrell::text {

// Message boxes.
const std::string& DataError();                 // a sale line the printer rejected
const std::string& DeviceConnectFailed();       // ConnectToDeviceNumber failed
const std::string& PrinterConnectFailed();      // the start-up connection failed
const std::string& ObjectCreateFailed();        // the automation object cannot be made
const std::string& ReceiptStillOpen();          // the start-up clean-up left a receipt open
const std::string& AskCloseProgram();           // right click on the notification icon
const std::string& NoPrinterObject();           // identity read without a printer
const std::string& RenameFailed();              // followed by the source path
const std::string& ReportToIt();                // second line of the rename failure
const std::string& AskRegisterServer();         // the server is not registered
const std::string& InstallFailed();             // followed by the failure's message
const std::string& FileMissing();               // follows the missing program's path
const std::string& ProgramNotStarted();         // follows the path of a program that did not start
std::string RegistrationNotEnded(int seconds);  // the registration did not end in time
std::string RegistrationEndedWithCode(unsigned long code);  // it ended with a failure code

// The receipt journal and the printer's readiness.
std::string JournalUnusable(const std::string& path, const std::string& reason);
std::string PrinterNotReady(const std::string& reason);  // printing waits for the printer
const std::string& PrinterReadyAgain();
// A receipt of the HTTP door: the printer's receipt is gone before its close, its
// steps differ from those journaled, a command outside a receipt was cut off, a
// step was refused before a restart (the printer's words are not kept).
const std::string& ReceiptGoneFromPrinter();
const std::string& ReceiptStepsChanged();
const std::string& CommandInterrupted();
const std::string& StepRefusedBefore();
std::string ReceiptCannotBeResumed(const std::string& file);  // an open receipt is voided
std::string PrinterStatusBytes(int status, int fiscalMemoryStatus);
std::string BadReceiptCounters(const std::string& reply);
std::string DirectoryHeldByOther(const std::string& directory);
// Unique sale numbers (UNP) and the receipt ledger.
std::string UnpRefused(const std::string& unp, const std::string& reason);
std::string NoSerialForUnp(const std::string& serial);
std::string BadOperatorCode(const std::string& code);
std::string SaleNumbersUsedUp(const std::string& serial);
std::string SaleNumberCounterDamaged(const std::string& path);
std::string LedgerUnusable(const std::string& path, const std::string& reason);
// The queue: a file passed over, and a file that cannot be printed as it stands.
std::string NothingToPrint(const std::string& file);
std::string FileRejected(const std::string& file, std::size_t line, const std::string& reason);

// The server's text for a device number it does not have; an in-process printer
// that stands in for the server reports it the same way.
const std::string& ServerDeviceConnectFailed();

// Identity labels of the main window.
const std::string& DeviceSerialLabel();
const std::string& MemorySerialLabel();
const std::string& TaxNumberLabel();

// Command texts with Cyrillic letters.
const std::string& ServiceTotalCommand();  // closes a fiscal receipt left open
const std::string& SaleTaxGroup();         // the tax group of every sale line

// Errors of the file and number routines, as the shell's error box shows them.
std::string CannotOpenFile(const std::string& path, const std::string& reason);
std::string CannotCreateFile(const std::string& path, const std::string& reason);
std::string NotAFloatingPointValue(const std::string& value);

}  // namespace kestrell::text
