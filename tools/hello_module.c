/* The smallest quovex host: open the first module, print what it is, close it; or say why it did not
 * open. */
#include <stdio.h>

#include "quovex.h"

int main(void) {
    char name[QX_MODULE_NAME_SIZE];
    unsigned char kind = 0;
    printf("vendor library version 0x%08lx\n", (unsigned long)QX_GetDllVersion());
    /* The first module found: its name and revision, its kind 0..3. */
    if (!QX_OpenModule(name, &kind)) {
        char reason[256];
        int code = QX_GetLastError(reason, sizeof reason);
        fprintf(stderr, "error %d: %s\n", code, reason);
        return 1;
    }
    printf("opened %s (kind %u)\n", name, kind);
    QX_CloseModule();
    return 0;
}
