// The interface objects that CreateLInstance hands out.
#pragma once

namespace sim {

// QXSIM_PROBE for "Lusbbase", the kind for "E154", "E140", "E440", "E2010"; -1 for any other name.
int ObjectKindForName(const char *name);
// A new object of that kind, as the interface pointer the library expects; null when out of memory.
void *NewObject(int kind);
unsigned LiveObjectCount();

} // namespace sim
