// Linked into the static release program only, whose libcurl resolves names
// with c-ares (src/CMakeLists.txt).
//
// c-ares waits at most 5 seconds for a name server's answer, whatever the
// timeout in /etc/resolv.conf, unless the channel is given a ceiling of its
// own, and libcurl has no option that passes one. The link sends libcurl's
// call that makes its channel here (--wrap), which adds the run's time limit
// as that ceiling: each attempt then waits as long as resolv.conf says, and
// the run's limit still ends a look-up that outlasts it.

#include <ares.h>

#include <chrono>

#include "client/requests.h"

extern "C" int __real_ares_init_options(ares_channel_t** channel, const struct ares_options* options, int optmask);

extern "C" int __wrap_ares_init_options(ares_channel_t** channel, const struct ares_options* options, int optmask) {
  struct ares_options withCeiling = *options;
  withCeiling.maxtimeout = static_cast<int>(std::chrono::milliseconds(tw::kTimeLimit).count());
  return __real_ares_init_options(channel, &withCeiling, optmask | ARES_OPT_MAXTIMEOUTMS);
}
