// The screen cursor. Components set it to the hourglass while they work and
// back to the default; front ends observe the changes to show their own busy
// indication.
#pragma once

#include <functional>
#include <map>

namespace vcl {

using TCursor = int;
constexpr TCursor crDefault = 0;
constexpr TCursor crHourGlass = -11;

class TScreen {
public:
  using TCursorObserver = std::function<void(TCursor)>;

  TCursor Cursor() const { return FCursor; }
  // Every assignment is reported to the observers, also a repeated value.
  void SetCursor(TCursor cursor);

  // Returns an id for RemoveCursorObserver. Observers run on the thread
  // that sets the cursor; one may remove itself while being called.
  int AddCursorObserver(TCursorObserver observer);
  void RemoveCursorObserver(int id);

private:
  TCursor FCursor = crDefault;
  int FNextId = 1;
  std::map<int, TCursorObserver> FObservers;
};

// The one screen of the application.
TScreen& Screen();

}  // namespace vcl
