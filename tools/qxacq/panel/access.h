// Who may use the panel: the page's own origin on the loopback address, holding the panel's token. A page
// of any other site in the user's browser can reach a loopback port too, and a DNS-rebinding page reaches
// it under a name of its own; the checks here refuse both.
#pragma once

#include <string>

namespace qxacq::panel {

// A fresh random token of 32 hexadecimal digits (128 bits).
std::string NewToken();

// What a request says about itself, as far as the checks need it.
struct RequestFacts {
    std::string host;         // the Host header
    std::string origin;       // the Origin header, "" when the request has none
    std::string cookie;       // the Cookie header
    std::string queryToken;   // token=... of the request's query, "" when none
    bool needsOrigin = false; // a control or the WebSocket handshake: only the page itself sends them
};

class Access {
  public:
    Access(std::string token, unsigned short port);

    // "" when the request may be served; otherwise why it is refused (the reply is 403).
    std::string Refusal(const RequestFacts &request) const;
    // Whether the request proved itself with the token in its query (the first visit), so that the
    // reply should hand out the cookie.
    bool CarriesQueryToken(const RequestFacts &request) const;

    // The Set-Cookie value that lets the browser send the token with every later request: HttpOnly, so
    // no script reads it, SameSite=Strict, so no other site's request carries it. Cookies are not told
    // apart by port, so the name holds the port: two panels side by side keep their own.
    std::string CookieHeader() const;
    std::string Url() const;      // what the user opens, with the token
    std::string Origin() const;   // http://127.0.0.1:PORT
    std::string HostName() const; // 127.0.0.1:PORT

  private:
    bool TokenMatches(const std::string &candidate) const;
    std::string CookieToken(const std::string &cookieHeader) const;

    std::string token_, cookieName_, host_, origin_;
};

} // namespace qxacq::panel
