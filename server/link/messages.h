// The server's own texts, in one place. Stored as UTF-8 in the source; the
// server works with them in code page 1251 (see Cp1251Message).
#pragma once

#include <cstdint>
#include <string>

namespace tallerin {

namespace message {
constexpr const char* kWriteError = u8"Входно/изходна грешка при запис.";
constexpr const char* kNoReply = u8"Няма отговор от устройството.";
constexpr const char* kBadReply = u8"Невалиден отговор от устройството.";
constexpr const char* kReadError = u8"Входно/изходна грешка при четене.";
constexpr const char* kNotOpen = u8"Серийния интерфейс не инициализиран!";
constexpr const char* kUnknownError = u8"Непозната грешка!";
constexpr const char* kConnectFailed = u8"Грешка при свързване към устройството !";
constexpr const char* kUnknownCommand = u8"Непозната команда !";
constexpr const char* kNonFiscalCloseFailed =
    u8"Неуспeшно затваряне на нефискален бон. Опитайте отново.";
// Command data that does not fit into one request frame.
constexpr const char* kDataTooLong = u8"Данните на командата са твърде дълги!";
// A sum in the printer's reply that cannot be written back as an amount.
constexpr const char* kUnwritableAmount =
    u8"Сумата от отговора на устройството не може да бъде изписана. Бонът остава отворен.";
}  // namespace message

// One status bit that adds a line to the status text, in the order of testing.
struct StatusBitText {
  uint8_t byteIndex;
  uint8_t mask;
  const char* text;  // UTF-8
};

constexpr StatusBitText kStatusBitTexts[] = {
    {0, 0x10, u8"Неизправност в печатащото устройство!"},
    {0, 0x04, u8"Часовникът не е установен"},
    {0, 0x02, u8"Невалиден код на команда!"},
    {0, 0x01, u8"В данните има синтактична грешка!"},
    {1, 0x20, u8"Капака на принтера е отворен"},
    {1, 0x10, u8"Разрушено съдържание на оперативната памет!"},
    {1, 0x04, u8"Оперативната памет е занулена!"},
    {1, 0x02, u8"Командата не може да се изпълни в текущия фискален режим!"},
    {2, 0x20, u8"Отворен нефискален бон."},
    {2, 0x10, u8"Има малко хартия в контролната лента"},
    {2, 0x08, u8"Отворен фискален бон."},
    {2, 0x04, u8"Нямa хартия в контролната лента."},
    {2, 0x02, u8"Останала е малко хартия"},
    {2, 0x01, u8"Хартията свърши."},
    {4, 0x10, u8"Фискалната памет е пълна"},
    {4, 0x08, u8"Има място за по-малко от 50 записа във фискалната памет"},
    {4, 0x04, u8"Липсва модул фискална памет."},
    {4, 0x01, u8"Има грешка при запис във фискалната памет"},
    {5, 0x01, u8""},
};

// A text of this file in code page 1251.
std::string Cp1251Message(const char* utf8);

}  // namespace tallerin
