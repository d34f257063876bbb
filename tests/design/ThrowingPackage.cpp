// A package whose registration fails, for the designer's error path.
#include <stdexcept>

extern "C" __attribute__((visibility("default"))) void Register() {
  throw std::runtime_error("palette page already taken");
}
