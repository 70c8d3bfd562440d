// Must not compile: a tool sees the library through its public header only. CTest builds this on its own
// and expects the compiler to find no such header.
#include "wlusbapi/state.h"

int main() {
    return 0;
}
