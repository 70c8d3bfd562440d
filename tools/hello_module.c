/* The smallest quovex host: open the first module, print what it is, close it. */
#include <stdio.h>

#include "quovex.h"

int main(void) {
    char name[32];
    unsigned char kind = 0;
    printf("vendor library version 0x%08lx\n", (unsigned long)QX_GetDllVersion());
    if (!QX_OpenModule(name, &kind)) {
        fprintf(stderr, "no module could be opened (kind byte %u)\n", kind);
        return 1;
    }
    printf("opened %s (kind %u)\n", name, kind);
    QX_CloseModule();
    return 0;
}
