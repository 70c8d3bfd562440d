// Code-to-volt conversion of one ADC sample per module kind, for the exported conversions and the single
// sample. Each reads the kind's description (stored calibration) and, for the E2010, the ranges of its ADC
// parameter block as they stand; none takes a lock.
#pragma once

#include <cstdint>

// Volts per code of each gain index (E2010: range index): the input range over the full-scale code.
extern const double e154ScaleGain[4];
extern const double e140ScaleGain[4];
extern const double e440ScaleGain[4];
extern const double e2010ScaleGain[3];

// A sample of one channel word becomes (code + offset) * scale; a module that corrects its codes itself
// takes the same pair per channel.
struct OffsetScale {
    double offset;
    double scale;
};

// One sample of the kind converted as its *_ProcessOnePoint does.
int ProcessOnePoint(std::uint16_t kind, short code, std::uint16_t word, unsigned char calibr,
                    unsigned char volts, double *result);

// Writes (code + offset) * scale to *_result and returns 1; 0 when _result is null. The gain index comes
// from bits 6-7 of the channel word _chNum.
int E154_ProcessOnePoint(const short _sampleCode, const unsigned short _chNum,
                         const unsigned char _needCalibr, const unsigned char _transToVolt, double *_result);
int E140_ProcessOnePoint(const short _sampleCode, const unsigned short _chNum,
                         const unsigned char _needCalibr, const unsigned char _transToVolt, double *_result);
int E440_ProcessOnePoint(const short _sampleCode, const unsigned short _chNum,
                         const unsigned char _needCalibr, const unsigned char _transToVolt, double *_result);
// _chNum is the physical channel 0..3, whose range index InputRange holds; also 0 when the channel or its
// range index is beyond the tables.
int E2010_ProcessOnePoint(const short _adcSample, const unsigned short _chNum,
                          const unsigned char _needCalibr, const unsigned char _transToVolt, double *_result);
