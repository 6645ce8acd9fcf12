// vidlark: a video door for BBS callers.
#include "app/door.h"
#include "platform/arguments.h"
#include "platform/signals.h"

int main(int argc, char** argv) {
  vidlark::platform::captureTerminationSignals();
  return vidlark::app::runDoor(vidlark::platform::programArguments(argc, argv));
}
