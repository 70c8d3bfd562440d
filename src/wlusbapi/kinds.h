// The four kinds as the library knows them, and the one route to them. Each kind names its vendor
// interface, its description and its ADC parameter record (both outlive a close), and what it can do
// beyond what all four do; every function that depends on the open module's kind reaches it through
// WithOpenKind, or, for an export of one kind, through OpenModuleIs.
#pragma once

#include <cstdint>
#include <utility>

#include "last_error.h"
#include "state.h"

// What a kind can do beyond what all four do.
enum KindAbility : unsigned {
    // Its processor runs a program that an open loads unless it runs already (E440, E2010).
    kLoadsFirmware = 1u << 0,
    // It takes one ADC sample outside a stream (all but the E2010).
    kSamplesSingly = 1u << 1,
    // It streams its DAC (E140, E440).
    kStreamsDac = 1u << 2,
    // Its DAC plays from a FIFO in its processor's data memory, which a stream fills with zeros first, and
    // each stream word carries its DAC channel in bit 12 (E440).
    kDacFifo = 1u << 3,
    // Each channel's input range is a setting of its own, not a field of its control table word (E2010).
    kRangePerChannel = 1u << 4,
};

template <ModuleKind Id, typename ModuleInterface, typename ModuleDescription, ModuleDescription &description,
          typename AdcParameters, AdcParameters &adcParam, unsigned abilities>
struct KindOf {
    static constexpr ModuleKind kId = Id;
    using Interface = ModuleInterface;
    using Description = ModuleDescription;
    using AdcPars = AdcParameters;
    static constexpr bool kLoadsFirmware = (abilities & ::kLoadsFirmware) != 0;
    static constexpr bool kSamplesSingly = (abilities & ::kSamplesSingly) != 0;
    static constexpr bool kStreamsDac = (abilities & ::kStreamsDac) != 0;
    static constexpr bool kDacFifo = (abilities & ::kDacFifo) != 0;
    static constexpr bool kRangePerChannel = (abilities & ::kRangePerChannel) != 0;

    // The open module's interface; only valid while pModule holds an object of this kind.
    static Interface *Module() { return static_cast<Interface *>(pModule); }
    static Description &Desc() { return description; }
    static AdcPars &AdcParam() { return adcParam; }
};

using E154Kind =
    KindOf<kE154, IE154, MODULE_DESCRIPTION_E154, e154Desc, ADC_PARS_E154, e154AdcParam, kSamplesSingly>;
using E140Kind = KindOf<kE140, IE140, MODULE_DESCRIPTION_E140, e140Desc, ADC_PARS_E140, e140AdcParam,
                        kSamplesSingly | kStreamsDac>;
using E440Kind = KindOf<kE440, IE440, MODULE_DESCRIPTION_E440, e440Desc, ADC_PARS_E440, e440AdcParam,
                        kLoadsFirmware | kSamplesSingly | kStreamsDac | kDacFifo>;
using E2010Kind = KindOf<kE2010, IE2010, MODULE_DESCRIPTION_E2010, e2010Desc, ADC_PARS_E2010, e2010AdcParam,
                         kLoadsFirmware | kRangePerChannel>;

// Calls f with the kind (E154Kind, E140Kind, E440Kind or E2010Kind) that kind names. The library only ever
// holds or passes one of the four: moduleId comes from the names it recognises.
template <typename F> decltype(auto) WithKind(std::uint16_t kind, F &&f) {
    switch (kind) {
    case kE154:
        return std::forward<F>(f)(E154Kind{});
    case kE140:
        return std::forward<F>(f)(E140Kind{});
    case kE440:
        return std::forward<F>(f)(E440Kind{});
    default:
        return std::forward<F>(f)(E2010Kind{});
    }
}

// Calls f with the open module's kind.
template <typename F> decltype(auto) WithOpenKind(F &&f) {
    return WithKind(moduleId, std::forward<F>(f));
}

// For an export that belongs to one kind: true when the open module is of that kind, after which
// Kind::Module() is its interface; else false, with the reason recorded.
template <typename Kind> bool OpenModuleIs(const char *function) {
    if (moduleId == Kind::kId) return true;
    return Fail(QX_ERR_WRONG_KIND, function, "the open module is an %s, not an %s", moduleNames[moduleId],
                moduleNames[Kind::kId]);
}
