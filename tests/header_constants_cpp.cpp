// The header's constants compiled by a C++ host: the same checks as the C99 host's.
#include "header_constants.c"
