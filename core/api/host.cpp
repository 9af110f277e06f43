/*
 * Builds the default message box on evaluate, which each host supplies.
 */
#include "core/api/host.h"

#include "core/api/script.h"

namespace owlore {

void Host::show_message(const Message& message) { evaluate(script::alert(message.text)); }

}  // namespace owlore
