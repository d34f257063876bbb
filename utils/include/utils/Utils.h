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
// Exactly Width bytes: Str then spaces, or its first Width bytes.
std::string Pad(std::string_view Str, std::int32_t Width);
// Spaces up to Width, then Str; Str whole when longer.
std::string LPad(std::string_view Str, std::int32_t Width);
// The first Count bytes of Str.
std::string LeftString(std::string_view Str, std::int32_t Count);
// The last Count bytes of Str.
std::string RightString(std::string_view Str, std::int32_t Count);
// Count copies of Ch.
std::string Replicate(char Ch, std::int32_t Count);
// Count copies of Ch.
std::string FillStr(char Ch, std::int32_t Count);
// Count spaces.
std::string Space(std::int32_t Count);
// Ch up to Width, then Str.
std::string PadChLeftStr(std::string_view Str, char Ch, std::int32_t Width);
// True when every byte of Str is blank.
bool Empty(std::string_view Str);

// --- Searching, escaping and field extraction ------------------------------
// Matches that would start beyond position 2^31-1 are not reported.
// Position of the first SubStr in Str at or after Start; 0 when none.
std::int32_t FindStr(std::string_view SubStr, std::string_view Str, std::int32_t Start);
// Position of the last SubStr in Str; 0 when none.
std::int32_t RAt(std::string_view SubStr, std::string_view Str);
// Str with every OldCh replaced by NewCh.
std::string ReplaceChStr(std::string_view Str, char OldCh, char NewCh);
// Str with every ' replaced by a backquote.
std::string Cerca_Apostrofo(std::string_view Str);
// Str without its [bracketed] sections, trimmed, spaces left by them made one.
std::string Cerca_Descrizione(std::string_view Str);
// Field FieldNo (from 0) of a |-ended field list; the last one past the end.
std::string Cerca_MIC(std::string_view Str, std::int32_t FieldNo);
// A day-first date text (dd/mm/yyyy, dd/mm/yy) as month first.
std::string Mgy(std::string_view Str);

// --- Dates, times, booleans and character tests ----------------------------
// Date-time values count days since 1899-12-30; the fraction is the time of day.
// The integer part (toward zero) picks the day, clipped to 0001-01-01 ..
// 9999-12-31; NaN reads as 0.0. CDOW and CMonth give the names of the
// environment's LC_TIME locale in its own encoding (English in C), without
// touching the global locale. The character tests are false for "".
// Weekday name of Date.
std::string CDOW(double Date);
// Month name of Date.
std::string CMonth(double Date);
// Day of the month of Date.
std::int32_t Day(double Date);
// Year of Date.
std::int32_t Year(double Date);
// Whole seconds since local midnight, 0 to 86399.
std::int32_t Seconds();
// True for any non-zero Value.
bool CBool(std::uint8_t Value);
// '1' for true, '0' for false.
char CBoolStr(bool Value);
// "True" or "False".
std::string CBoolStringa(bool Value);
// "Si" or "No".
std::string CBoolSiNo(bool Value);
// True for exactly "True".
bool CStringaToBool(std::string_view Value);
// Whether the first character is a letter.
bool IsAlpha(std::string_view Str);
// Whether the first character is a digit.
bool IsDigit(std::string_view Str);
// Whether the first character is a lower-case letter.
bool IsLower(std::string_view Str);
// Whether the first character is an upper-case letter.
bool IsUpper(std::string_view Str);

// --- Processes, windows, message boxes and the keyed checksum --------------
// Starts the command line's program (no shell); with Wait, until it ends. True when started.
bool fileExec(std::string_view CmdLine, bool Hide, bool Wait);
// Posts message 1224 with Value to the top-level window of class "TMainFormExplorer".
void SendCloseMsg(std::int32_t Value);
// The top-level window of class ClassName, 0 when none.
vesk::win::HWND CercaSecondaIstanza(std::string_view ClassName);
// Modal message box above other windows; the button chosen, 0 without a display.
std::int32_t MsgBox(std::string_view Text, std::string_view Caption, std::int32_t Flags);
// Decimal 16-bit checksum of Text enciphered under Key.
std::string StrEncrypt(std::string_view Text, std::uint16_t Key);

}  // namespace Utils
