// vidlark: a video door for BBS callers.
#include <string>
#include <vector>

#include "app/door.h"
#include "platform/signals.h"

int main(int argc, char** argv) {
  vidlark::platform::captureTerminationSignals();
  std::vector<std::string> args(argv + 1, argv + argc);
  return vidlark::app::runDoor(args);
}
