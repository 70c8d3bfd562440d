// The panel's checks of who asks.
#include "access.h"

#include <random>

namespace qxacq::panel {

// Draws four 32-bit words and spells each as eight digits, lowest four bits first: 0x1A2B3C4D
// becomes "d4c3b2a1".
std::string NewToken() {
    std::random_device device;
    static const char kDigits[] = "0123456789abcdef";
    std::string token;
    for (int word = 0; word < 4; ++word) {
        std::uint32_t bits = device();
        for (int digit = 0; digit < 8; ++digit, bits >>= 4)
            token += kDigits[bits & 0xF];
    }
    return token;
}

// origin_ is built from host_, so host_ has to stay declared before it in the class: members are
// initialized in the order of declaration.
Access::Access(std::string token, unsigned short port)
    : token_(std::move(token)), cookieName_("qxpanel-" + std::to_string(port)),
      host_("127.0.0.1:" + std::to_string(port)), origin_("http://" + host_) {}

// Takes as long for any candidate of the token's length, so that timing tells nothing of the token.
bool Access::TokenMatches(const std::string &candidate) const {
    if (candidate.size() != token_.size()) return false;
    unsigned difference = 0;
    for (std::size_t i = 0; i < token_.size(); ++i)
        difference |= static_cast<unsigned>(static_cast<unsigned char>(candidate[i]) ^
                                            static_cast<unsigned char>(token_[i]));
    return difference == 0;
}

// Walks the header cookie by cookie and returns the value of the one named cookieName_, or "" when
// there is none. With "a=1; qxpanel-8080=ab" and port 8080, the first cookie ends at 3, the next
// starts at 5, and "ab" is returned.
std::string Access::CookieToken(const std::string &cookieHeader) const {
    const std::string wanted = cookieName_ + "=";
    std::size_t at = 0;
    while (at < cookieHeader.size()) {
        while (at < cookieHeader.size() && (cookieHeader[at] == ' ' || cookieHeader[at] == ';'))
            ++at;
        const std::size_t end = std::min(cookieHeader.find(';', at), cookieHeader.size());
        // Compared at a cookie's first character, with the "=", so that neither a longer name
        // ending in this one nor another port's name matches.
        if (cookieHeader.compare(at, wanted.size(), wanted) == 0)
            return cookieHeader.substr(at + wanted.size(), end - at - wanted.size());
        at = end;
    }
    return std::string();
}

bool Access::CarriesQueryToken(const RequestFacts &request) const {
    return TokenMatches(request.queryToken);
}

// The first check that fails gives the reason. A request without an Origin passes unless
// needsOrigin is set, and the token may come from the query or the cookie.
std::string Access::Refusal(const RequestFacts &request) const {
    if (request.host != host_) return "the Host is not " + host_;
    if (!request.origin.empty() && request.origin != origin_) return "the Origin is not " + origin_;
    if (request.needsOrigin && request.origin.empty()) return "the request has no Origin";
    if (!CarriesQueryToken(request) && !TokenMatches(CookieToken(request.cookie)))
        return "the panel's token is missing or wrong: open the URL that qxacq panel printed";
    return std::string();
}

std::string Access::CookieHeader() const {
    return cookieName_ + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict";
}

std::string Access::Url() const {
    return origin_ + "/?token=" + token_;
}

std::string Access::Origin() const {
    return origin_;
}

std::string Access::HostName() const {
    return host_;
}

} // namespace qxacq::panel
