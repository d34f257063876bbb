// Tables of cases for the date readers, Boolean conversions and byte tests.

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <locale.h>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "utils/Utils.h"

using namespace std::literals;

namespace {

// Runs tables of inputs through the date readers, Boolean conversions and first-byte character
// tests, and compares the results with fixed answers. The name and clock tests depend on the
// process environment as well, so they set LC_ALL, LC_TIME, LANG or TZ through EnvVar objects,
// whose destructors put the old values back at the end of the scope. A lookup must run while its
// guard is alive, and no other thread may use the environment while a guard is made or destroyed.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Sets one environment variable for the life of the object, restoring it after.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    // getenv points into the environment, which the calls below may change, so the old text is
    // copied first. If the variable was absent, old_ stays empty and the destructor unsets it
    // again; one that was set but empty comes back empty, not absent.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~EnvVar() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The three variables that choose LC_TIME, set together.
struct TimeLocaleEnv {
  TimeLocaleEnv(const char* all, const char* time, const char* lang)
      : all_("LC_ALL", all), time_("LC_TIME", time), lang_("LANG", lang) {}
  EnvVar all_, time_, lang_;
};

bool LocaleInstalled(const char* name) {
  // The null base asks for a new locale object, so the process's own locale is untouched. A null
  // result means the locale could not be loaded; otherwise the object must be freed.
  locale_t l = newlocale(LC_TIME_MASK, name, locale_t{});
  if (l == locale_t{}) return false;
  freelocale(l);
  return true;
}

constexpr const char* kItalian = "it_IT.UTF-8";

TEST(DayYear, DecodeTheSerial) {
  struct Case {
    double value;
    std::int32_t day;
    std::int32_t year;
  };
  // Serial 0 is 30 December 1899 and whole days count from there: 60 is 28 February 1900, so 61 is
  // 1 March. Negative values are cut toward zero: -1.25 gives day -1, the 29th, where rounding
  // down would give the 28th. Months are not in this table; ExpectNames covers them.
  const Case cases[] = {
      {0.0, 30, 1899},
      {0.75, 30, 1899},
      {1.0, 31, 1899},
      {2.0, 1, 1900},
      {60.0, 28, 1900},  // 1900 is not a leap year
      {61.0, 1, 1900},
      {36526.0, 1, 2000},
      {36526.99, 1, 2000},  // the time of day is ignored
      {36585.0, 29, 2000},
      {45658.5, 1, 2025},
      // Negative: the integer part counts days back, the fraction is the time.
      {-0.5, 30, 1899},
      {-1.0, 29, 1899},
      {-1.25, 29, 1899},
      {-36522.0, 1, 1800},
      // The ends of the four-digit-year range, and values clipped to them.
      {-693593.0, 1, 1},
      {2958465.0, 31, 9999},
      {2958465.999, 31, 9999},
      {-693594.0, 1, 1},
      {2958466.0, 31, 9999},
      {-1e300, 1, 1},
      {1e300, 31, 9999},
      {-kInf, 1, 1},
      {kInf, 31, 9999},
      {kNaN, 30, 1899},  // NaN reads as 0.0
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utils::Day(c.value), c.day) << c.value;
    EXPECT_EQ(Utils::Year(c.value), c.year) << c.value;
  }
}

// Name lookups in one locale: weekdays from 1899-12-31 (a Sunday), months
// from 1900-01-01 on, plus the values the rest of the table relies on.
void ExpectNames(const std::vector<std::string_view>& days,
                 const std::vector<std::string_view>& months) {
  for (int i = 0; i < 7; ++i) EXPECT_EQ(Utils::CDOW(1.0 + i), days[i]) << "weekday " << i;
  // Serials of the first day of each month of 1900: 2 is 1 January, 33 is 31 days later, and 61
  // follows a February of 28 days. Being one day short would name the month before.
  const double firstOfMonth[12] = {2, 33, 61, 92, 122, 153, 183, 214, 245, 275, 306, 336};
  for (int i = 0; i < 12; ++i)
    EXPECT_EQ(Utils::CMonth(firstOfMonth[i] + 0.9), months[i]) << "month " << i;
  // Serial 0 is a Saturday in December, so it takes the last entry of both lists. NaN is read as
  // that same day, and infinity is clipped to 31 December 9999.
  EXPECT_EQ(Utils::CDOW(0.0), days[6]);
  EXPECT_EQ(Utils::CMonth(0.0), months[11]);
  EXPECT_EQ(Utils::CDOW(-1.25), days[5]);  // 1899-12-29, a Friday
  EXPECT_EQ(Utils::CDOW(kNaN), days[6]);
  EXPECT_EQ(Utils::CMonth(kInf), months[11]);
}

const std::vector<std::string_view> kEnglishDays = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const std::vector<std::string_view> kEnglishMonths = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

TEST(CDOWCMonth, CLocaleIsEnglish) {
  TimeLocaleEnv env("C", nullptr, nullptr);
  ExpectNames(kEnglishDays, kEnglishMonths);
}

TEST(CDOWCMonth, UnknownLocaleFallsBackToEnglish) {
  TimeLocaleEnv env("xx_NOWHERE.UTF-8", nullptr, nullptr);
  ExpectNames(kEnglishDays, kEnglishMonths);
}

TEST(CDOWCMonth, ItalianLocaleInItsOwnEncoding) {
  if (!LocaleInstalled(kItalian)) GTEST_SKIP() << kItalian << " is not installed (scripts/deps.sh generates it)";
  // Names come back UTF-8 encoded, as the locale stores them.
  const std::vector<std::string_view> days = {"domenica",       "luned\xc3\xac", "marted\xc3\xac",
                                              "mercoled\xc3\xac", "gioved\xc3\xac", "venerd\xc3\xac",
                                              "sabato"};
  const std::vector<std::string_view> months = {"gennaio", "febbraio", "marzo",     "aprile",
                                                "maggio",  "giugno",   "luglio",    "agosto",
                                                "settembre", "ottobre", "novembre", "dicembre"};
  {
    // Each block ends its guard before the next begins. The expected language changes from block
    // to block within one process, so names cached from an earlier environment would fail here.
    TimeLocaleEnv env(kItalian, nullptr, nullptr);
    ExpectNames(days, months);
  }
  {
    // LC_TIME alone chooses, and LANG when nothing more specific is set.
    TimeLocaleEnv env(nullptr, kItalian, "C");
    EXPECT_EQ(Utils::CDOW(0.0), "sabato");
  }
  {
    TimeLocaleEnv env(nullptr, nullptr, kItalian);
    EXPECT_EQ(Utils::CMonth(0.0), "dicembre");
  }
  {
    // LC_ALL overrides LC_TIME.
    TimeLocaleEnv env("C", kItalian, kItalian);
    EXPECT_EQ(Utils::CDOW(0.0), "Saturday");
  }
}

TEST(CDOWCMonth, LeaveTheGlobalLocaleAlone) {
  // With a null second argument setlocale just reports. The answer is copied because a later
  // setlocale call may overwrite its buffer.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  TimeLocaleEnv env(LocaleInstalled(kItalian) ? kItalian : "C", nullptr, nullptr);
  (void)Utils::CDOW(0.0);
  (void)Utils::CMonth(0.0);
  EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before);
}

TEST(CDOWCMonth, SafeFromManyThreads) {
  TimeLocaleEnv env("C", nullptr, nullptr);
  std::vector<std::thread> threads;
  // One counter per thread, so no two threads write the same element, and the main thread reads
  // them after the joins. The guard above outlives the lookups, so the environment stays fixed
  // while they run.
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < 200; ++i)
        if (Utils::CDOW(0.0) != "Saturday" || Utils::CMonth(2.0) != "January") ++wrong[t];
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

TEST(Seconds, TimeOfDayOnTheLocalClock) {
  // Each zone's offset east of UTC; the reading must fall between the clock
  // readings taken around it, shifted by that offset.
  struct Zone {
    const char* tz;
    long offset;
  };
  // POSIX writes the offset as what must be added to local time to reach UTC, so its sign is the
  // reverse of the offset field: <+05>-5 is five hours east.
  const Zone zones[] = {{"UTC0", 0}, {"<+05>-5", 5 * 3600}, {"<-0930>9:30", -(9 * 3600 + 1800)}};
  for (const auto& z : zones) {
    SCOPED_TRACE(z.tz);
    EnvVar tz("TZ", z.tz);
    tzset();
    bool checked = false;
    for (int attempt = 0; attempt < 3 && !checked; ++attempt) {
      const std::time_t t0 = std::time(nullptr);
      const std::int32_t s = Utils::Seconds();
      const std::time_t t1 = std::time(nullptr);
      // A C++ remainder takes the sign of the dividend; adding a day and reducing again brings it
      // into 0 to 86399. A sum of -33200 gives 53200, which is 14:46:40 on the day before.
      const long lo = ((t0 + z.offset) % 86400 + 86400) % 86400;
      const long hi = ((t1 + z.offset) % 86400 + 86400) % 86400;
      if (hi < lo) continue;  // crossed midnight in between: read again
      EXPECT_GE(s, lo);
      EXPECT_LE(s, hi);
      checked = true;
    }
    // Three skipped attempts would otherwise pass without a single comparison.
    EXPECT_TRUE(checked);
  }
  // The last guard has already restored TZ, but the C library must read it again, or later code
  // could still see the last zone of the table.
  tzset();
}

TEST(BooleanConversions, Table) {
  struct ByteCase {
    std::uint8_t value;
    bool want;
  };
  for (const ByteCase c : {ByteCase{0, false}, {1, true}, {2, true}, {127, true}, {128, true}, {255, true}})
    EXPECT_EQ(Utils::CBool(c.value), c.want) << int(c.value);

  EXPECT_EQ(Utils::CBoolStr(true), '1');
  EXPECT_EQ(Utils::CBoolStr(false), '0');
  EXPECT_EQ(Utils::CBoolStringa(true), "True");
  EXPECT_EQ(Utils::CBoolStringa(false), "False");
  EXPECT_EQ(Utils::CBoolSiNo(true), "Si");
  EXPECT_EQ(Utils::CBoolSiNo(false), "No");
  for (bool b : {false, true}) EXPECT_EQ(Utils::CStringaToBool(Utils::CBoolStringa(b)), b);
}

TEST(CStringaToBool, OnlyTheExactWord) {
  struct Case {
    std::string_view text;
    bool want;
  };
  const Case cases[] = {
      {"True", true},   {"true", false},  {"TRUE", false}, {"tRUE", false},
      {" True", false}, {"True ", false}, {"1", false},    {"Si", false},
      {"", false},      {"Tru", false},   {"Truex", false}, {"True\0"sv, false},
      {"False", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Utils::CStringaToBool(c.text), c.want) << c.text;
}

TEST(CharacterTests, FirstByteOnly) {
  struct Case {
    std::string_view text;
    bool alpha, digit, lower, upper;
  };
  const Case cases[] = {
      {"a12", true, false, true, false},
      {"1ab", false, true, false, false},
      {"bCD", true, false, true, false},
      {"Zz", true, false, false, true},
      {"A", true, false, false, true},
      {"z", true, false, true, false},
      {"0", false, true, false, false},
      {"9", false, true, false, false},
      // Neighbours of each range.
      {"@", false, false, false, false},  // 64
      {"[", false, false, false, false},  // 91
      {"`", false, false, false, false},  // 96
      {"{", false, false, false, false},  // 123
      {"/", false, false, false, false},  // 47
      {":", false, false, false, false},  // 58
      // Bytes above 127 are in no class, whatever the locale.
      {"\xe0", false, false, false, false},
      {"\xc0", false, false, false, false},
      {"\xff", false, false, false, false},
      {"\0a"sv, false, false, false, false},
      {"", false, false, false, false},  // no first character
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(Utils::IsAlpha(c.text), c.alpha);
    EXPECT_EQ(Utils::IsDigit(c.text), c.digit);
    EXPECT_EQ(Utils::IsLower(c.text), c.lower);
    EXPECT_EQ(Utils::IsUpper(c.text), c.upper);
  }
}

}  // namespace
