#include "platform/vcl/Screen.h"

#include <vector>

namespace vcl {

void TScreen::SetCursor(TCursor cursor) {
  FCursor = cursor;
  // Copy the ids first: an observer may remove itself (or others) meanwhile.
  std::vector<int> ids;
  ids.reserve(FObservers.size());
  for (auto& [id, fn] : FObservers) ids.push_back(id);
  for (int id : ids) {
    auto it = FObservers.find(id);
    if (it == FObservers.end()) continue;
    TCursorObserver fn = it->second;
    fn(cursor);
  }
}

int TScreen::AddCursorObserver(TCursorObserver observer) {
  int id = FNextId++;
  FObservers.emplace(id, std::move(observer));
  return id;
}

void TScreen::RemoveCursorObserver(int id) { FObservers.erase(id); }

TScreen& Screen() {
  static TScreen screen;
  return screen;
}

}  // namespace vcl
