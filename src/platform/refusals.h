// For the implementations of the platform layer: whether this call of the service is the one a test asked
// to fail (FailNthCall). Costs one relaxed load while no refusal is asked for.
#pragma once

#include "platform.h"

namespace platform {

bool Refused(Service service);

} // namespace platform
