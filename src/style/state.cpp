/*
 * Builds the shared output state on the first call, then returns it.
 */
#include "style/state.h"

namespace tw {

OutputState& outputState() {
  static OutputState state;
  return state;
}

}  // namespace tw
