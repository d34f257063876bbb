// Stands in for any library a program could pick up from the working
// folder: loading it ends the process with a status the tests look for.
#include <unistd.h>

namespace {

[[gnu::constructor]] void Loaded() {
  static const char kMsg[] = "planted library loaded from the working folder\n";
  (void)!write(2, kMsg, sizeof kMsg - 1);
  _exit(86);
}

}  // namespace
