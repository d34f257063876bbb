// The result codes a caller reads and their fixed descriptions: one table
// for the component's GetErrDesc and for the vesk command's result line,
// which prints the same words for the same codes.
#pragma once

#include <cstdint>

namespace vesk_results {

struct Text {
  std::int32_t code;
  const char* description;
};

inline constexpr Text kTexts[] = {
    {0, "Ok"},
    {1, "Good Signature"},
    {2, "Bad Signature"},
    {-1, "Error in Pubring.pgp"},
    {-2, "Error in Secring.pgp"},
    {-3, "Error in Input File"},
    {-4, "Error in Output File"},
    {-5, "Public Key not found"},
    {-6, "Secret Key not found"},
    {-7, "Key missing"},
    {-8, "Not PGP format"},
    {-9, "PGP corrupt"},
    {-10, "Wrong Password Phrase"},
    {-11, "Wrong Signature"},
    {-12, "Wrong IdeaKey"},
    {-13, "Buffer Too Small"},
    {-90, "Input string not found"},
    {-91, "Input file not found"},
    {-92, "Output File must be specified"},
    {-93, "Error loading PGPLIB.DLL"},
};

// The description of `code`; null for a code the table does not hold.
constexpr const char* Describe(std::int32_t code) {
  for (const Text& t : kTexts)
    if (t.code == code) return t.description;
  return nullptr;
}

}  // namespace vesk_results
