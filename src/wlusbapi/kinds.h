// The four kinds as the library knows them, and the one dispatch over them. Each kind names its vendor
// interface, its description and its ADC parameter record (both outlive a close); every function that
// depends on the open module's kind reaches it through WithOpenKind.
#pragma once

#include <cstdint>
#include <utility>

#include "state.h"

template <ModuleKind Id, typename ModuleInterface, typename ModuleDescription, ModuleDescription &description,
          typename AdcParameters, AdcParameters &adcParam>
struct KindOf {
    static constexpr ModuleKind kId = Id;
    using Interface = ModuleInterface;
    using Description = ModuleDescription;
    using AdcPars = AdcParameters;

    // The open module's interface; only valid while pModule holds an object of this kind.
    static Interface *Module() { return static_cast<Interface *>(pModule); }
    static Description &Desc() { return description; }
    static AdcPars &AdcParam() { return adcParam; }
};

using E154Kind = KindOf<kE154, IE154, MODULE_DESCRIPTION_E154, e154Desc, ADC_PARS_E154, e154AdcParam>;
using E140Kind = KindOf<kE140, IE140, MODULE_DESCRIPTION_E140, e140Desc, ADC_PARS_E140, e140AdcParam>;
using E440Kind = KindOf<kE440, IE440, MODULE_DESCRIPTION_E440, e440Desc, ADC_PARS_E440, e440AdcParam>;
using E2010Kind = KindOf<kE2010, IE2010, MODULE_DESCRIPTION_E2010, e2010Desc, ADC_PARS_E2010, e2010AdcParam>;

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

// The open module's interface, as its kind sees it. Only valid while pModule holds an object of that kind.
inline IE154 *E154Module() {
    return E154Kind::Module();
}
inline IE140 *E140Module() {
    return E140Kind::Module();
}
inline IE440 *E440Module() {
    return E440Kind::Module();
}
inline IE2010 *E2010Module() {
    return E2010Kind::Module();
}
