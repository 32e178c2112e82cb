// The default trust store of the builds linked with a libcurl that has one
// (src/rules/CMakeLists.txt): the system's shared libcurl and the Windows
// program's native store. libcurl's own default stands, untouched.

#include "rules/trust.h"

namespace tw {

Outcome<TrustStore> defaultTrustStore(const TrustStore& named) { return named; }

}  // namespace tw
