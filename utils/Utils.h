// Utils: string, date, conversion, character-test, process and window helpers
// for application code. Free functions without state: arguments are taken by
// value (views never modified), results returned directly, nothing raised.
// Strings are byte strings that may hold NUL; positions count from 1 and a
// position result of 0 means "not found".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win/WinTypes.h"

namespace Utils {

// --- Padding, slicing and filling -----------------------------------------
// A negative width gives Pad the empty string and LPad/PadChLeftStr the
// whole text. Empty is true when every byte is blank (code 32 or less).
std::string Pad(std::string_view Str, std::int32_t Width);
std::string LPad(std::string_view Str, std::int32_t Width);
std::string LeftString(std::string_view Str, std::int32_t Count);
std::string RightString(std::string_view Str, std::int32_t Count);
std::string Replicate(char Ch, std::int32_t Count);
std::string FillStr(char Ch, std::int32_t Count);
std::string Space(std::int32_t Count);
std::string PadChLeftStr(std::string_view Str, char Ch, std::int32_t Width);
bool Empty(std::string_view Str);

// --- Searching, escaping and field extraction ------------------------------
// Matches that would start beyond position 2^31-1 are not reported.
std::int32_t FindStr(std::string_view SubStr, std::string_view Str, std::int32_t Start);
std::int32_t RAt(std::string_view SubStr, std::string_view Str);
std::string ReplaceChStr(std::string_view Str, char OldCh, char NewCh);
std::string Cerca_Apostrofo(std::string_view Str);
std::string Cerca_Descrizione(std::string_view Str);
std::string Cerca_MIC(std::string_view Str, std::int32_t FieldNo);
std::string Mgy(std::string_view Str);

// --- Dates, times, booleans and character tests ----------------------------
// Date-time values count days since 1899-12-30; the fraction is the time of day.
// The integer part (toward zero) picks the day, clipped to 0001-01-01 ..
// 9999-12-31; NaN reads as 0.0. CDOW and CMonth give the names of the
// environment's LC_TIME locale in its own encoding (English in C), without
// touching the global locale. The character tests are false for "".
std::string CDOW(double Date);
std::string CMonth(double Date);
std::int32_t Day(double Date);
std::int32_t Year(double Date);
std::int32_t Seconds();
bool CBool(std::uint8_t Value);
char CBoolStr(bool Value);
std::string CBoolStringa(bool Value);
std::string CBoolSiNo(bool Value);
bool CStringaToBool(std::string_view Value);
bool IsAlpha(std::string_view Str);
bool IsDigit(std::string_view Str);
bool IsLower(std::string_view Str);
bool IsUpper(std::string_view Str);

// --- Processes, windows, message boxes and the keyed checksum --------------
bool fileExec(std::string_view CmdLine, bool Hide, bool Wait);
void SendCloseMsg(std::int32_t Value);
HWND CercaSecondaIstanza(std::string_view ClassName);
std::int32_t MsgBox(std::string_view Text, std::string_view Caption, std::int32_t Flags);
std::string StrEncrypt(std::string_view Text, std::uint16_t Key);

}  // namespace Utils
