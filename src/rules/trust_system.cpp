// The static programs' default trust store (src/rules/CMakeLists.txt): they
// carry no default of their own, so the system's store is wherever this
// system's family keeps it.

#include "rules/trust.h"

namespace tw {

Outcome<TrustStore> defaultTrustStore(const TrustStore&) {
  return findSystemTrustStore(platform::pathFacts, platform::hashedCertificateNames);
}

}  // namespace tw
