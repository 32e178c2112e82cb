#pragma once

#include "transport/hop.h"

namespace tw {

// The libcurl driver: carries out one request's transfer as the plan says,
// hands each header line and body piece to the reader as it arrives (the
// reader may stop the transfer), and records what it saw for judgeHop. It
// decides nothing itself.
TransferFacts runTransfer(const HopPlan& plan, ReplyReader& reader);

// The trust store this process's environment names (SSL_CERT_FILE,
// SSL_CERT_DIR), checked on the file system; without either, in the static
// programs, the system's as findSystemTrustStore finds it.
Outcome<TrustStore> environmentTrustStore();

}  // namespace tw
