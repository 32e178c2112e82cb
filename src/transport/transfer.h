#pragma once

#include "transport/hop.h"

namespace tw {

// The libcurl driver: carries out one request's transfer as the plan says,
// hands each header line and body piece to the reader as it arrives (the
// reader may stop the transfer), and records what it saw for judgeHop. It
// decides nothing itself.
TransferFacts runTransfer(const HopPlan& plan, ReplyReader& reader);

}  // namespace tw
