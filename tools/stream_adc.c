/* Streams four ADC channels of the first module, ten reads of 1000 frames (0.4 s at 100 kHz), and prints
 * each channel's mean in volts; or says why it could not. Every kind: E154, E140 and E440 take channel
 * words, an E2010 channel numbers at an input range. */
#include <stdio.h>

#include "quovex.h"

#define CHANNELS 4
#define FRAMES_PER_READ 1000
#define READS 10

static int fail(const char *what) {
    char reason[256];
    int code = QX_GetLastError(reason, sizeof reason);
    fprintf(stderr, "%s failed, error %d: %s\n", what, code, reason);
    return 1;
}

/* Channels 0 to 3 at the widest range (gain index 0), the ADC at 100 kHz. */
static int configure(unsigned char kind) {
    unsigned short table[CHANNELS];
    const unsigned short ranges[QX_E2010_CHANNELS] = {0, 0, 0, 0};
    const unsigned short switches[QX_E2010_CHANNELS] = {0, 0, 0, 0};
    double frameKhz = 0, adcKhz = 0, delayMs = 0;
    unsigned short c;
    for (c = 0; c < CHANNELS; ++c)
        table[c] = kind == QX_KIND_E2010 ? c : QX_CreateAdcChannel(c, 0, 0);
    switch (kind) {
    case QX_KIND_E154:
        return E154_SetAdcSynchroParameters(0, 0, 0, 0, 0, 0, 0, CHANNELS, table, 100.0, 0.0, &frameKhz,
                                            &adcKhz, &delayMs);
    case QX_KIND_E140:
        return E140_SetAdcSynchroParameters(0, 0, 0, 0, 0, 0, 0, CHANNELS, table, 100.0, 0.0, &frameKhz,
                                            &adcKhz, &delayMs);
    case QX_KIND_E440:
        return E440_SetAdcSynchroParameters(0, 0, 0, 0, 0, 0, 0, CHANNELS, table, 100.0, 0.0,
                                            QX_E440_ADC_FIFO_DEFAULT_BASE, QX_E440_ADC_FIFO_DEFAULT_LENGTH,
                                            NULL, NULL, &frameKhz, &adcKhz, &delayMs);
    default:
        return E2010_SetAdcSynchroParameters(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, CHANNELS, table, ranges,
                                             switches, 100.0, 0.0, NULL, NULL, &frameKhz, &adcKhz, &delayMs);
    }
}

int main(void) {
    static short codes[CHANNELS * FRAMES_PER_READ];
    static double volts[CHANNELS * FRAMES_PER_READ];
    double sum[CHANNELS] = {0};
    char name[QX_MODULE_NAME_SIZE];
    unsigned char kind = 0, overflow = 0;
    uint32_t taken = 0, frames = 0, i;
    int read;
    if (!QX_OpenModule(name, &kind)) return fail("QX_OpenModule");
    if (!configure(kind)) return fail("setting the ADC");
    /* A ring of about a second of data, packets of about 10 ms. */
    if (!QX_StartRealTimeAdcSampling(131072, 1024)) return fail("QX_StartRealTimeAdcSampling");
    for (read = 0; read < READS; ++read) {
        if (!QX_GetRealTimeAdcData(codes, CHANNELS * FRAMES_PER_READ, 2000, 1, &taken, NULL, &overflow)) {
            fail("QX_GetRealTimeAdcData");
            QX_CloseModule();
            return 1;
        }
        if (!QX_ProcessAdcArray(codes, taken, 1, 1, volts)) return fail("QX_ProcessAdcArray");
        for (i = 0; i < taken; ++i)
            sum[i % CHANNELS] += volts[i];
        frames += taken / CHANNELS;
    }
    if (!QX_StopRealTimeAdcSampling()) return fail("QX_StopRealTimeAdcSampling");
    QX_CloseModule();
    printf("%s: %lu frames%s\n", name, (unsigned long)frames, overflow ? ", data lost to an overrun" : "");
    for (i = 0; i < CHANNELS; ++i)
        printf("ch%lu mean %.4f V\n", (unsigned long)i, sum[i] / frames);
    return 0;
}
