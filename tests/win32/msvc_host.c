/* A host as a Visual C++ user builds it: compiled by clang for the MSVC target and linked by lld-link
 * against the package's lib/quovex.lib, whose decorated import symbols (_QX_OpenModule@8) must reach the
 * DLL's plain exports. It calls every export once, on the simulated E440 in slot 0, and checks each
 * result. No C runtime: the program starts at qx_start, writes through kernel32 and ends with
 * ExitProcess, status 0 when every call did what it should. */
#include "quovex.h"

/* The Windows headers are not included, so these prototypes must match kernel32 by hand, __stdcall
   included: on 32-bit x86 the argument sizes are part of the symbol the linker looks up. */
__declspec(dllimport) void *__stdcall GetStdHandle(unsigned long handle);
__declspec(dllimport) int __stdcall WriteFile(void *file, const void *data, unsigned long size,
                                              unsigned long *written, void *overlapped);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned status);

/* Code that uses floating point refers to this symbol, which the C runtime would define. */
int _fltused = 1;

#define STD_OUTPUT_HANDLE ((unsigned long)-11)
#define SAMPLES 2048
#define DAC_WORDS 1024
/* One check per export of quovex.def. */
#define EXPORTS 30

/* The buffers are static because a stack frame of a page or more makes the compiler call a stack
   probe helper, which the C runtime would have to supply. */
static short codes[SAMPLES];
static double volts[SAMPLES];
static double dacVolts[DAC_WORDS];
static short dacWords[DAC_WORDS];
static double ramp[16];
static double decimated[4];
static int calls, failures;

/* The length is counted here because there is no strlen to link against. */
static void say(const char *text) {
    unsigned long n = 0, written = 0;
    while (text[n])
        ++n;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, n, &written, 0);
}

/* A failed check is reported and the run goes on, so one run names every call that failed. The
   call is counted either way, for the comparison with EXPORTS at the end. */
static void check(int ok, const char *call) {
    ++calls;
    if (ok) return;
    ++failures;
    say("FAILED: ");
    say(call);
    say("\n");
}

/* Must directly follow the refused call, before another call can replace the reason. The callers'
   && ensures that order. */
static int failedWith(int code) {
    char text[256];
    return QX_GetLastError(text, sizeof text) == code;
}

static void connection(void) {
    char name[QX_MODULE_NAME_SIZE];
    unsigned char kind = 0;
    check(QX_GetDllVersion() != 0, "QX_GetDllVersion");
    /* Major sits from bit 24, minor from bit 16 and patch below: 1.2.3 would be 0x01020003. */
    check(QX_GetLibraryVersion() == ((QX_VERSION_MAJOR << 24) | (QX_VERSION_MINOR << 16) | QX_VERSION_PATCH),
          "QX_GetLibraryVersion");
    check(QX_QuerySlot(0, name) == 1, "QX_QuerySlot");
    check(QX_OpenModule(name, &kind) == 1 && kind == QX_KIND_E440, "QX_OpenModule");
    /* The module this leaves open is the one all the later steps work on, until QX_CloseModule in
       qx_start. */
    check(QX_OpenModuleInSlot(0, name, &kind) == 1 && kind == QX_KIND_E440, "QX_OpenModuleInSlot");
}

static void adc(void) {
    const unsigned short channel = QX_CreateAdcChannel(1, 0, 0);
    const unsigned short table[2] = {0, 1};
    double frameKhz = 0, adcKhz = 0, delayMs = 0, value = 0;
    unsigned char ok = 0, overflow = 1;
    uint32_t taken = 0, rest = 0;
    /* lost, like overflow above, starts at a failing value, so the check passes only if the call
       writes a zero. */
    uint64_t acquired = 0, delivered = 0, lost = 1;
    check(channel == 1, "QX_CreateAdcChannel");
    /* Two channels share the 100 kHz conversion rate with no delay between frames, so the frame
       rate must come back as 100 / 2 = 50 kHz. */
    check(E440_SetAdcSynchroParameters(0, 0, 0, 0, 0, 0, 0, 2, table, 100.0, 0.0,
                                       QX_E440_ADC_FIFO_DEFAULT_BASE, QX_E440_ADC_FIFO_DEFAULT_LENGTH, 0, 0,
                                       &frameKhz, &adcKhz, &delayMs) == 1 &&
              adcKhz == 100.0 && frameKhz == 50.0,
          "E440_SetAdcSynchroParameters");
    check(QX_ProcessSingleAdcSample(8000, channel, 0, 1, &value) == 1 && value == 10.0,
          "QX_ProcessSingleAdcSample");
    /* Success is reported through ok, so the call stands apart from its check. */
    QX_DoSingleAdcSample(channel, 1, &ok);
    check(ok == 1, "QX_DoSingleAdcSample");
    check(QX_StartRealTimeAdcSampling(65536, 1024) == 1, "QX_StartRealTimeAdcSampling");
    check(QX_GetRealTimeAdcData(codes, SAMPLES, 10000, 1, &taken, &rest, &overflow) == 1 &&
              taken == SAMPLES && overflow == 0,
          "QX_GetRealTimeAdcData");
    check(QX_StopRealTimeAdcSampling() == 1, "QX_StopRealTimeAdcSampling");
    /* The single read took 2048 samples, so exactly that many count as delivered. More may have
       been acquired before the stop, hence >= there. */
    check(QX_GetAdcStreamCounts(&acquired, &delivered, &lost) == 1 && delivered == SAMPLES && lost == 0 &&
              acquired >= delivered,
          "QX_GetAdcStreamCounts");
    /* Only a plausible range is asked of the streamed sample, unlike the exact 10.0 V expected of
       code 8000 above. */
    check(QX_ProcessAdcArray(codes, SAMPLES, 1, 1, volts) == 1 && volts[0] > -10.5 && volts[0] < 10.5,
          "QX_ProcessAdcArray");
}

static void dac(void) {
    double rate = 0;
    uint32_t processed = 0, room = 0, i;
    unsigned char underflow = 0;
    /* Even words are negative and odd ones positive, so the sign check on the first two converted
       words also shows that their order was kept. */
    for (i = 0; i < DAC_WORDS; ++i)
        dacVolts[i] = (i % 2) ? 1.0 : -1.0;
    check(QX_E440_SetDacSyncParameters(100.0, QX_E440_DAC_FIFO_DEFAULT_LENGTH, &rate) == 1 && rate > 0,
          "QX_E440_SetDacSyncParameters");
    check(QX_ProcessDacData(dacVolts, DAC_WORDS, 1, dacWords) == 1 && dacWords[0] < 0 && dacWords[1] > 0,
          "QX_ProcessDacData");
    check(QX_StartRealTimeDacSampling(8192, 1024) == 1, "QX_StartRealTimeDacSampling");
    check(QX_WriteRealTimeData(dacWords, DAC_WORDS, 5000, &processed, &room, &underflow) == 1 &&
              processed == DAC_WORDS,
          "QX_WriteRealTimeData");
    check(QX_StopRealTimeDacSampling() == 1, "QX_StopRealTimeDacSampling");
    check(QX_SetDacVoltage(1.0, 0, 1) == 1, "QX_SetDacVoltage");
}

static void lines(void) {
    unsigned char ok = 0;
    /* Only the success flag is checked; the returned value is dropped. */
    QX_GetInputState(&ok);
    check(ok == 1, "QX_GetInputState");
    check(QX_SetOutputState(0x00A5) == 1, "QX_SetOutputState");
}

/* The other kinds' calls refuse the open E440, each with its reason. */
static void otherKinds(void) {
    const unsigned short table[1] = {0};
    const unsigned short perChannel[4] = {0, 0, 0, 0};
    double rate = 0;
    check(E154_SetAdcSynchroParameters(0, 0, 0, 0, 0, 0, 0, 1, table, 100.0, 0.0, 0, 0, 0) == 0 &&
              failedWith(QX_ERR_WRONG_KIND),
          "E154_SetAdcSynchroParameters");
    check(E140_SetAdcSynchroParameters(0, 0, 0, 0, 0, 0, 0, 1, table, 100.0, 0.0, 0, 0, 0) == 0 &&
              failedWith(QX_ERR_WRONG_KIND),
          "E140_SetAdcSynchroParameters");
    check(E2010_SetAdcSynchroParameters(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, table, perChannel, perChannel,
                                        1000.0, 0.0, 0, 0, 0, 0, 0) == 0 &&
              failedWith(QX_ERR_WRONG_KIND),
          "E2010_SetAdcSynchroParameters");
    check(QX_E140_SetDacSyncParameters(100.0, 0, 0, &rate) == 0 && failedWith(QX_ERR_WRONG_KIND),
          "QX_E140_SetDacSyncParameters");
    /* failedWith has already read this reason, so the check also shows that reading does not clear
       it, and that a null buffer of size 0 is accepted. */
    check(QX_GetLastError(0, 0) == QX_ERR_WRONG_KIND, "QX_GetLastError");
}

static void arrays(void) {
    double at = 0;
    unsigned char found = 0;
    int i;
    for (i = 0; i < 16; ++i)
        ramp[i] = i;
    /* The ramp holds its own indices, so the first sample above 7.5 is number 8 with value 8.0. */
    check(QX_DetectTrigPointIdx(ramp, 16, 1, 7.5, 0.0, &at, &found) == 8 && found == 1 && at == 8.0,
          "QX_DetectTrigPointIdx");
    /* Every fourth sample is kept, 0, 4, 8 and 12, which fills decimated exactly; averaging groups
       of four would give 1.5 first. */
    QX_DecimateArray(ramp, 16, 4, decimated);
    check(decimated[0] == 0.0 && decimated[1] == 4.0 && decimated[3] == 12.0, "QX_DecimateArray");
}

/* connection must come first, since it opens the module. The checks add up to 5 + 9 + 6 + 2 + 5 +
   2 and the one below, which is EXPORTS. */
void __stdcall qx_start(void) {
    connection();
    adc();
    dac();
    lines();
    otherKinds();
    arrays();
    QX_CloseModule();
    /* The streamed samples are no longer needed, so codes serves as scratch space for the name. */
    check(QX_QuerySlot(0, (char *)codes) == 1, "QX_CloseModule");
    if (failures == 0) say("msvc host: every export called\n");
    ExitProcess(failures == 0 && calls == EXPORTS ? 0 : 1);
}
