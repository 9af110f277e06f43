#include "core/speech/speech_engine.h"

namespace owlore {

int words_per_minute(double rate_val) {
  // Truncation, not rounding: 175 x 1.4 is 244.99999999999997 in binary
  // floating point and is spoken at 244.
  return static_cast<int>(175.0 * rate_val);
}

}  // namespace owlore
