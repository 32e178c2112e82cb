// Linked into the static release program only (src/link/CMakeLists.txt).
//
// glibc's static library cannot do everything without loading shared objects
// at run time: name service look-ups (users, groups, hosts, services,
// protocols: NSS modules), character set conversion (iconv's gconv modules)
// and dlopen itself. A static program that used them would depend on the
// system's glibc after all, of the very version it was linked with. glibc
// marks most of these functions with a link-time warning (a
// .gnu.warning.<symbol> section) and the program's link treats every warning
// as an error (--fatal-warnings): a reference to any of them, from the
// program or from a library linked in, fails the link. The functions below
// load modules too but carry no mark of glibc's; the same kind of section
// here marks them, for every object of the link, since this object is
// always in it.
//
// Names are resolved by c-ares, which reads /etc/hosts and /etc/resolv.conf
// itself. Its getaddrinfo turns a service name into a port with
// getservbyname_r, and its getnameinfo a port into a service name with
// getservbyport_r, both of which need NSS. libcurl always hands c-ares the
// port as digits with ARES_AI_NUMERICSERV and never asks for names of
// addresses, so neither call is made; the link sends c-ares' references here
// (--wrap) instead of to glibc's: no service is known by name.

#include <netdb.h>
#include <cerrno>

#define TW_LOADS_MODULES(symbol)                                                                    \
  [[gnu::used, gnu::section(".gnu.warning." #symbol)]] static const char kLoadsModules_##symbol[] = \
      "the static program cannot use " #symbol ": glibc loads modules for it at run time";

TW_LOADS_MODULES(iconv_open)
TW_LOADS_MODULES(getnameinfo)
TW_LOADS_MODULES(setnetgrent)
TW_LOADS_MODULES(getnetgrent)
TW_LOADS_MODULES(getnetgrent_r)
TW_LOADS_MODULES(innetgr)
TW_LOADS_MODULES(ether_hostton)
TW_LOADS_MODULES(ether_ntohost)

extern "C" int __wrap_getservbyname_r(const char*, const char*, struct servent*, char*, size_t,
                                      struct servent** result) {
  *result = nullptr;
  return ENOENT;
}

extern "C" int __wrap_getservbyport_r(int, const char*, struct servent*, char*, size_t, struct servent** result) {
  *result = nullptr;
  return ENOENT;
}
