// Looks a user up by name, which glibc's static library can do only by
// loading NSS modules at run time: linked as the static program is, this
// must not link (tests/CMakeLists.txt, link-guard).
#include <pwd.h>

int main() { return getpwnam("root") != nullptr ? 0 : 1; }
