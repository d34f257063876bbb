#include "platform/vcl/StringList.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/vcl/SysUtils.h"

namespace vcl {

int TStringList::Add(std::string s) {
  FItems.push_back(std::move(s));
  return int(FItems.size()) - 1;
}

int TStringList::IndexOf(std::string_view s) const {
  for (std::size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i] == s) return int(i);
  return -1;
}

void TStringList::Delete(int index) {
  if (index < 0 || std::size_t(index) >= FItems.size()) throw Exception("List index out of bounds (" + std::to_string(index) + ")");
  FItems.erase(FItems.begin() + index);
}

std::string TStringList::Text() const {
  std::size_t n = 0;
  for (const auto& s : FItems) n += s.size() + 2;
  std::string r;
  r.reserve(n);
  for (const auto& s : FItems) {
    r += s;
    r += "\r\n";
  }
  return r;
}

void TStringList::SetText(std::string_view text) {
  FItems.clear();
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = i;
    while (j < text.size() && text[j] != '\n' && text[j] != '\r') ++j;
    FItems.emplace_back(text.substr(i, j - i));
    if (j < text.size() && text[j] == '\r') {
      ++j;
      if (j < text.size() && text[j] == '\n') ++j;
    } else if (j < text.size()) {
      ++j;
    }
    i = j;
  }
}

void TStringList::SaveToFile(const std::string& fileName) const {
  WriteFileWhole(fileName, Text());
}

void TStringList::LoadFromFile(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) throw EFOpenError("Cannot open file \"" + fileName + "\". " + std::strerror(errno));
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  SetText(data);
}

}  // namespace vcl
