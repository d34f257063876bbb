// Date-time readers, Boolean conversions and byte-class tests.
//
// Date-time values count days since 1899-12-30. The integer part (truncated
// toward zero) picks the day, so -1.25 is 1899-12-29 and -0.5 is still
// 1899-12-30; the fraction is only the time of day and is ignored here.
// Values are clipped to 0001-01-01 .. 9999-12-31, the range a four-digit year
// covers; NaN reads as 0.0. Names come from the user's LC_TIME locale, taken
// from the environment into a private locale object so the process's global
// locale is never touched and any thread may call.

#include <langinfo.h>
#include <locale.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>

#include "utils/Utils.h"

namespace Utils {

namespace {

namespace chr = std::chrono;

constexpr double kMinSerial = -693593.0;  // 0001-01-01
constexpr double kMaxSerial = 2958465.0;  // 9999-12-31

chr::sys_days DateOf(double value) {
  double whole = std::isnan(value) ? 0.0 : std::trunc(value);
  if (whole < kMinSerial) whole = kMinSerial;
  if (whole > kMaxSerial) whole = kMaxSerial;
  constexpr chr::sys_days epoch{chr::year{1899} / chr::December / 30};
  return epoch + chr::days{static_cast<int>(whole)};
}

struct LocaleFree {
  void operator()(locale_t l) const { freelocale(l); }
};
using LocalePtr = std::unique_ptr<std::remove_pointer_t<locale_t>, LocaleFree>;

// The name in the locale's own character encoding (UTF-8 for a *.UTF-8
// locale). An unknown locale in the environment falls back to C (English).
std::string LocaleText(nl_item item) {
  LocalePtr loc(newlocale(LC_TIME_MASK, "", locale_t{}));
  if (!loc) loc.reset(newlocale(LC_TIME_MASK, "C", locale_t{}));
  if (!loc) throw std::bad_alloc();
  const char* text = nl_langinfo_l(item, loc.get());
  return text != nullptr ? std::string(text) : std::string();
}

bool FirstIn(std::string_view s, unsigned char lo, unsigned char hi) {
  if (s.empty()) return false;
  const auto c = static_cast<unsigned char>(s[0]);
  return c >= lo && c <= hi;
}

}  // namespace

std::string CDOW(double Date) {
  static constexpr nl_item kDays[7] = {DAY_1, DAY_2, DAY_3, DAY_4, DAY_5, DAY_6, DAY_7};
  return LocaleText(kDays[chr::weekday{DateOf(Date)}.c_encoding()]);
}

std::string CMonth(double Date) {
  static constexpr nl_item kMonths[12] = {MON_1, MON_2, MON_3, MON_4,  MON_5,  MON_6,
                                          MON_7, MON_8, MON_9, MON_10, MON_11, MON_12};
  const chr::year_month_day ymd{DateOf(Date)};
  return LocaleText(kMonths[static_cast<unsigned>(ymd.month()) - 1]);
}

std::int32_t Day(double Date) {
  const chr::year_month_day ymd{DateOf(Date)};
  return static_cast<std::int32_t>(static_cast<unsigned>(ymd.day()));
}

std::int32_t Year(double Date) {
  const chr::year_month_day ymd{DateOf(Date)};
  return static_cast<std::int32_t>(static_cast<int>(ymd.year()));
}

std::int32_t Seconds() {
  // Pick up a TZ change made since the last call, as localtime() would.
  tzset();
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  if (localtime_r(&now.tv_sec, &local) == nullptr) {
    // No local time for this instant: the UTC time of day is the best we have.
    const auto s = now.tv_sec % 86400;
    return static_cast<std::int32_t>(s < 0 ? s + 86400 : s);
  }
  // A leap second (tm_sec 60) stays inside the day.
  const int sec = local.tm_sec > 59 ? 59 : local.tm_sec;
  return local.tm_hour * 3600 + local.tm_min * 60 + sec;
}

bool CBool(std::uint8_t Value) { return Value != 0; }

char CBoolStr(bool Value) { return Value ? '1' : '0'; }

std::string CBoolStringa(bool Value) { return Value ? "True" : "False"; }

std::string CBoolSiNo(bool Value) { return Value ? "Si" : "No"; }

bool CStringaToBool(std::string_view Value) { return Value == "True"; }

// Byte codes only, never the locale: bytes 128..255 belong to no class, and
// an empty text has no first character, so every test is false for it.
bool IsAlpha(std::string_view Str) { return FirstIn(Str, 'A', 'Z') || FirstIn(Str, 'a', 'z'); }

bool IsDigit(std::string_view Str) { return FirstIn(Str, '0', '9'); }

bool IsLower(std::string_view Str) { return FirstIn(Str, 'a', 'z'); }

bool IsUpper(std::string_view Str) { return FirstIn(Str, 'A', 'Z'); }

}  // namespace Utils
