// A list of byte strings with the framework's line-ending conventions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vcl {

class TStringList {
public:
  int Add(std::string s);  // returns the new line's index
  int Count() const { return int(FItems.size()); }
  const std::string& Strings(int index) const { return FItems.at(std::size_t(index)); }
  const std::string& operator[](int index) const { return Strings(index); }
  void SetStrings(int index, std::string s) { FItems.at(std::size_t(index)) = std::move(s); }
  int IndexOf(std::string_view s) const;  // -1 when absent
  void Delete(int index);
  void Clear() { FItems.clear(); }

  // Every line followed by CR LF.
  std::string Text() const;
  // Splits at LF, CR LF or a lone CR; a final line without ending counts.
  void SetText(std::string_view text);

  // Writes Text() to the file (created or truncated); raises EFCreateError
  // or EWriteError.
  void SaveToFile(const std::string& fileName) const;
  void LoadFromFile(const std::string& fileName);

private:
  std::vector<std::string> FItems;
};

}  // namespace vcl
