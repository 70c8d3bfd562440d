/* The public header's constants as a C99 host (this file) and a C++ host (header_constants_cpp.cpp)
 * compile them: each check below is an array whose size is negative when the check fails. */
#include "quovex.h"

#define QX_CHECK(name, condition) typedef char name[(condition) ? 1 : -1]

/* The default E440 ADC FIFO and the DAC FIFO lie apart, both within the processor's data memory. */
QX_CHECK(adc_fifo_ends_where_the_dac_fifo_begins,
         QX_E440_ADC_FIFO_DEFAULT_BASE + QX_E440_ADC_FIFO_DEFAULT_LENGTH <= QX_E440_DAC_FIFO_BASE);
QX_CHECK(dac_fifo_fits_the_memory,
         QX_E440_DAC_FIFO_BASE + QX_E440_DAC_FIFO_DEFAULT_LENGTH <= QX_E440_DSP_MEMORY_WORDS);
/* The limits are usable as the 32-bit stream arguments they bound. */
QX_CHECK(rings_are_powers_of_two, (QX_STREAM_MIN_RING & (QX_STREAM_MIN_RING - 1)) == 0 &&
                                      (QX_STREAM_MAX_RING & (QX_STREAM_MAX_RING - 1)) == 0);
QX_CHECK(largest_ring_is_a_32_bit_count, (uint32_t)QX_STREAM_MAX_RING == 2147483648u);
QX_CHECK(a_packet_fits_half_the_smallest_ring, QX_STREAM_PACKET_GRANULE <= QX_STREAM_MIN_RING / 2);
QX_CHECK(kinds_number_the_tables, QX_KIND_E154 == 0 && QX_KIND_E140 == 1 && QX_KIND_E440 == 2 &&
                                      QX_KIND_E2010 == 3 && QX_KIND_COUNT == 4);
QX_CHECK(dac_rate_limits_are_doubles, sizeof(QX_E140_DAC_MAX_RATE) == sizeof(double));

/* Each kind's table sizes, as arrays a host would declare. */
static const unsigned short e2010Table[QX_E2010_CONTROL_TABLE_SIZE] = {0};
static const double dacFullScale[QX_KIND_COUNT] = {(double)QX_E154_DAC_MAX_CODE / QX_DAC_MAX_AMPLITUDE,
                                                   (double)QX_E140_DAC_MAX_CODE / QX_DAC_MAX_AMPLITUDE,
                                                   (double)QX_E440_DAC_MAX_CODE / QX_DAC_MAX_AMPLITUDE,
                                                   (double)QX_E2010_DAC_MAX_CODE / QX_DAC_MAX_AMPLITUDE};

int main(void) {
    char name[QX_MODULE_NAME_SIZE];
    char text[64];
    /* A failed call, then its reason: no module is open here. */
    if (QX_QuerySlot(QX_SLOT_COUNT, name) != 0) return 1;
    if (QX_GetLastError(text, sizeof text) != QX_ERR_ARGUMENT) return 2;
    return e2010Table[0] == 0 && dacFullScale[QX_KIND_E154] > 25.0 ? 0 : 3;
}
