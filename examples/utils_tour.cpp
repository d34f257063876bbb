// A few of the Utils functions, each with the result it must give; exit
// status 0 when all agree.
#include <cstdio>
#include <string>

#include <vesk/Utils.h>

namespace {

int failures = 0;

void Show(const char* what, const std::string& got, const std::string& want) {
  std::printf("%-34s \"%s\"\n", what, got.c_str());
  if (got != want) {
    std::printf("  expected \"%s\"\n", want.c_str());
    ++failures;
  }
}

}  // namespace

int main() {
  Show("LPad(\"42\", 5)", Utils::LPad("42", 5), "   42");
  Show("PadChLeftStr(\"7\", '0', 3)", Utils::PadChLeftStr("7", '0', 3), "007");
  Show("FindStr(\"lo\", \"hello lo\", 5)", std::to_string(Utils::FindStr("lo", "hello lo", 5)), "7");
  Show("RAt(\"/\", \"a/b/c\")", std::to_string(Utils::RAt("/", "a/b/c")), "4");
  Show("Cerca_MIC(\"red|green|blue|\", 1)", Utils::Cerca_MIC("red|green|blue|", 1), "green");
  Show("Cerca_Apostrofo(\"l'uomo\")", Utils::Cerca_Apostrofo("l'uomo"), "l`uomo");
  Show("CBoolSiNo(true)", Utils::CBoolSiNo(true), "Si");
  // 2024-02-29 is day 45351 counted from 1899-12-30.
  Show("Year(45351.5)", std::to_string(Utils::Year(45351.5)), "2024");
  Show("Day(45351.5)", std::to_string(Utils::Day(45351.5)), "29");
  Show("StrEncrypt(\"A\", 0x4100)", Utils::StrEncrypt("A", 0x4100), "0");
  return failures == 0 ? 0 : 1;
}
