#include "window/app_setup.h"

#include <cstdlib>

namespace gpsclock {

void PrepareApplication() {
  // Without overwriting: whatever QT_NO_GLIB the user set stands.
  ::setenv("QT_NO_GLIB", "1", 0);
}

}  // namespace gpsclock
