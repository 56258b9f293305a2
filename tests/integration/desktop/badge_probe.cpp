// Sets and clears a launcher badge, spinning the main loop a little, so a
// test can watch what that prints in an environment of its choosing.
#include <glib.h>

#include "platform/launcher/badge.hpp"

int main() {
  platform::launcher::set_badge("Kewo.desktop", 7);
  platform::launcher::set_badge("Kewo.desktop", std::nullopt);
  const gint64 end = g_get_monotonic_time() + 300 * 1000;
  while (g_get_monotonic_time() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(5000);
  }
  return 0;
}
