#pragma once
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/Screens.h"
#include "platform/UserDefaults.h"

namespace platform {

// The services of the running platform. The linux platform installs itself at start-up; unit tests
// install the headless one. Classes reach the system only through these.
struct Services {
  MainQueue* queue = nullptr;
  Clock* clock = nullptr;
  Screens* screens = nullptr;
  UserDefaults* defaults = nullptr;
  Log* log = nullptr;
};

void install(const Services& services);
const Services& services();

MainQueue& mainQueue();
Clock& clock();
Screens& screens();
UserDefaults& userDefaults();
Log& log();

}  // namespace platform
