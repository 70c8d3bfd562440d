// The panel's web server on Boost.Beast. Everything runs on the thread that calls Serve: the accepts,
// the requests, the controls, the WebSocket writes and the ticker that sends the live data. A page
// that takes its frames slowly gets fewer of them: a frame is skipped while the previous one is still
// being sent, so nothing queues up behind a slow page.
#include "server.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <optional>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "access.h"
#include "errors.h"
#include "panel_files.h"

namespace qxacq::panel {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// Up to 25 frames a second, the status (digital inputs, statistics) 10 times a second.
constexpr std::chrono::milliseconds kTick(20), kFrameEvery(40), kStatusEvery(100);
// A longer body makes the read fail, and the connection is then shut without an answer.
constexpr std::size_t kMostBody = 64 * 1024, kMostPages = 8;
constexpr std::chrono::seconds kRequestTimeout(30);

// One page's WebSocket. Each pending operation holds a shared pointer to the object, so it
// outlives its removal from the server's list until the last handler has run. At most one write is
// in flight, which writing_ guards, because Beast allows no second write on a stream before the
// first completes.
class LiveSocket : public std::enable_shared_from_this<LiveSocket> {
  public:
    LiveSocket(tcp::socket socket, ServerCounts &counts) : ws_(std::move(socket)), counts_(counts) {}

    // The settings are taken before the handshake and sent as the first text once it succeeds.
    // Until then open_ is false, and frames and texts for this page are dropped.
    void Accept(Request request, std::string settings) {
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.binary(true);
        auto self = shared_from_this();
        ws_.async_accept(request, [self, settings](beast::error_code ec) {
            if (ec) return self->Close();
            self->open_ = true;
            self->SendText(settings, false);
            self->Read();
        });
    }

    bool closed() const { return closed_; }

    // Sends the frame now, or skips it while a send is in flight; false when skipped.
    bool SendFrame(const std::shared_ptr<const std::string> &frame) {
        // A false result is no lasting loss to the page: each trace frame carries the whole
        // window, so the next one makes up for it.
        if (!open_ || writing_) return false;
        Write(frame, true);
        return true;
    }

    // Texts wait their turn; a newer status replaces one that still waits.
    void SendText(const std::string &text, bool isStatus) {
        if (!open_) return;
        // Only the last waiting text may be replaced. With a status and then settings waiting, a
        // new status goes behind the settings, so the page sees the two kinds in the order in
        // which they were made.
        if (isStatus && !texts_.empty() && texts_.back().second)
            texts_.back().first = text;
        else
            texts_.emplace_back(text, isStatus);
        if (!writing_) WriteNextText();
    }

  private:
    // What the page sends is thrown away, but a read must stay pending: Beast answers pings and
    // notices a close only while reading. A failed read is also how a page that went away gets
    // marked closed.
    void Read() {
        auto self = shared_from_this();
        ws_.async_read(in_, [self](beast::error_code ec, std::size_t) {
            if (ec) return self->Close();
            self->in_.clear();
            self->Read();
        });
    }

    // The handler captures the message as well as the socket, because the buffer only points at
    // the string and must stay valid until the write ends. One frame can thus be shared by several
    // pages without copies.
    void Write(const std::shared_ptr<const std::string> &message, bool binary) {
        writing_ = true;
        ws_.binary(binary);
        auto self = shared_from_this();
        ws_.async_write(net::buffer(*message), [self, message](beast::error_code ec, std::size_t n) {
            self->writing_ = false;
            if (ec) return self->Close();
            self->counts_.bytesToPages += n;
            // Texts that came during this write go out now, one per completion, until the queue is
            // empty.
            self->WriteNextText();
        });
    }

    void WriteNextText() {
        if (texts_.empty()) return;
        auto text = std::make_shared<const std::string>(std::move(texts_.front().first));
        texts_.pop_front();
        Write(text, false);
    }

    // Only marks the page. Broadcast drops it from the list at its next run, which avoids changing
    // the list while a caller walks through it.
    void Close() {
        open_ = false;
        closed_ = true;
    }

    websocket::stream<beast::tcp_stream> ws_;
    ServerCounts &counts_;
    beast::flat_buffer in_;
    std::deque<std::pair<std::string, bool>> texts_; // text, whether it is a status
    bool open_ = false, writing_ = false, closed_ = false;
};

// With a repeated key the last value counts, since ParseForm keeps one value per name. No token
// gives an empty string.
std::string QueryToken(const std::string &query) {
    for (const auto &[key, value] : ParseForm(query))
        if (key == "token") return value;
    return std::string();
}

struct File {
    const EmbeddedFile *file;
    const char *type;
};

// Only these three exact paths lead to a file, and the data comes from the program itself, never
// from the disk. An unknown path, or a name that is not built in, gives a null file, which the
// caller answers with 404.
File FileAt(const std::string &path) {
    static const struct {
        const char *path, *name, *type;
    } kRoutes[] = {{"/", "index.html", "text/html; charset=utf-8"},
                   {"/panel.js", "panel.js", "text/javascript; charset=utf-8"},
                   {"/panel.css", "panel.css", "text/css; charset=utf-8"}};
    for (const auto &route : kRoutes)
        if (path == route.path)
            for (std::size_t i = 0; i < kPanelFileCount; ++i)
                if (std::string(kPanelFiles[i].name) == route.name) return File{&kPanelFiles[i], route.type};
    return File{nullptr, nullptr};
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A plus becomes a space and "%41" becomes "A". A percent sign without two hex digits after it, as
// in "5%" or "%zz", stays as it is instead of being an error.
std::string Decoded(const std::string &text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
                   HexValue(text[i + 2]) >= 0) {
            // For "%2C" this is 2 * 16 + 12 = 44, the comma.
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

std::map<std::string, std::string> ParseForm(const std::string &text) {
    std::map<std::string, std::string> fields;
    std::size_t at = 0;
    // Runs up to and including the text's length, so the last pair needs no "&" after it. Empty
    // pairs, as in "a=1&&b=2", are passed over.
    while (at <= text.size()) {
        const std::size_t end = std::min(text.find('&', at), text.size());
        const std::string pair = text.substr(at, end - at);
        // Pairs are split before decoding, so an encoded "&" or "=" inside a value does not cut
        // it. In "a=b=c" the first equals sign counts and the value is "b=c"; a name alone gets an
        // empty value.
        const std::size_t equals = pair.find('=');
        if (!pair.empty())
            fields[Decoded(pair.substr(0, equals))] =
                equals == std::string::npos ? std::string() : Decoded(pair.substr(equals + 1));
        at = end + 1;
    }
    return fields;
}

struct Server::State {
    // Each step runs only if those before it succeeded, so the message gives the first error.
    State(unsigned short port, Handlers &h) : handlers(h), acceptor(io), ticker(io) {
        beast::error_code ec;
        const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), port);
        acceptor.open(endpoint.protocol(), ec);
#ifndef _WIN32
        // Lets a panel started again take its port at once; on Windows the same option would let another
        // program take the port while the panel holds it.
        if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
#endif
        if (!ec) acceptor.bind(endpoint, ec);
        if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
        if (ec) throw ToolError("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message());
        // Built after the bind, because with port 0 the real port is known only now. The policy
        // below needs it for the WebSocket's address.
        gate.emplace(NewToken(), acceptor.local_endpoint().port());
        csp = "default-src 'self'; connect-src 'self' ws://" + gate->HostName() +
              "; img-src 'self' data:; frame-ancestors 'none'; base-uri 'none'; form-action 'self'";
    }

    void Accept();
    void Tick();
    void Broadcast();

    Handlers &handlers;
    // Declared before the acceptor, the ticker and the pages, so it is destroyed after them: their
    // sockets and timer need it to the end. The hint of 1 tells Asio that one thread runs it.
    net::io_context io{1};
    tcp::acceptor acceptor;
    net::steady_timer ticker;
    std::optional<Access> gate;
    std::string csp;
    std::vector<std::shared_ptr<LiveSocket>> pages;
    ServerCounts counts;
    std::chrono::steady_clock::time_point lastFrame{}, lastStatus{};
};

namespace {

// One HTTP connection, which reads a request, answers it and reads the next. Nothing but its
// pending operation holds the session, so it ends when a handler returns without starting another,
// after Shut or once the socket has gone to a LiveSocket.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
  public:
    HttpSession(tcp::socket socket, Server::State &state) : stream_(std::move(socket)), state_(state) {}

    void Read() {
        // A parser serves one message only, so each request gets a new one. The buffer stays,
        // since it may already hold the start of the next request.
        parser_.emplace();
        parser_->body_limit(kMostBody);
        // The deadline is set once per round: it covers waiting for the request, reading it and
        // sending the answer, and so also closes idle connections.
        stream_.expires_after(kRequestTimeout);
        auto self = shared_from_this();
        http::async_read(stream_, buffer_, *parser_, [self](beast::error_code ec, std::size_t) {
            if (ec) return self->Shut();
            self->Handle(self->parser_->release());
        });
    }

  private:
    void Handle(Request request);
    Response Answer(const Request &request, http::status status, const std::string &type, std::string body);

    void Send(Response response) {
        auto message = std::make_shared<Response>(std::move(response));
        auto self = shared_from_this();
        http::async_write(stream_, *message, [self, message](beast::error_code ec, std::size_t) {
            // need_eof is true when the connection is not kept alive; the page then learns the end
            // of the answer from the shutdown.
            if (ec || message->need_eof()) return self->Shut();
            self->Read();
        });
    }

    void Shut() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }

    beast::tcp_stream stream_;
    Server::State &state_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
};

Response HttpSession::Answer(const Request &request, http::status status, const std::string &type,
                             std::string body) {
    Response response(status, request.version());
    response.set(http::field::content_type, type);
    response.set("Content-Security-Policy", state_.csp);
    response.set("X-Content-Type-Options", "nosniff");
    response.set("Referrer-Policy", "no-referrer");
    response.set(http::field::cache_control, "no-store");
    response.keep_alive(request.keep_alive());
    response.body() = std::move(body);
    // Sets the Content-Length from the body, so it has to come after the body is in place.
    response.prepare_payload();
    return response;
}

void HttpSession::Handle(Request request) {
    const std::string target(request.target());
    const std::size_t question = target.find('?');
    const std::string path = target.substr(0, question);
    RequestFacts facts;
    facts.host = std::string(request[http::field::host]);
    facts.origin = std::string(request[http::field::origin]);
    facts.cookie = std::string(request[http::field::cookie]);
    facts.queryToken = question == std::string::npos ? "" : QueryToken(target.substr(question + 1));
    const bool upgrade = websocket::is_upgrade(request);
    // Requests that can change something or open the live stream must also pass the origin check;
    // a plain GET need not.
    facts.needsOrigin = upgrade || request.method() != http::verb::get;
    // Checked before any routing, so a refused request learns nothing about which paths exist.
    const std::string refusal = state_.gate->Refusal(facts);
    if (!refusal.empty())
        return Send(Answer(request, http::status::forbidden, "text/plain; charset=utf-8",
                           "403 forbidden: " + refusal + "\n"));
    if (upgrade) {
        if (path != "/live")
            return Send(Answer(request, http::status::not_found, "text/plain", "not found\n"));
        // A closed page still counts until the next tick's Broadcast removes it.
        if (state_.pages.size() >= kMostPages)
            return Send(Answer(request, http::status::service_unavailable, "text/plain",
                               "the panel serves at most 8 pages at once\n"));
        beast::error_code ignored;
        stream_.expires_never();
        stream_.socket().set_option(tcp::no_delay(true), ignored);
        auto page = std::make_shared<LiveSocket>(stream_.release_socket(), state_.counts);
        state_.pages.push_back(page);
        page->Accept(std::move(request), state_.handlers.Settings());
        return;
    }
    if (request.method() == http::verb::get) {
        const File file = FileAt(path);
        if (!file.file) return Send(Answer(request, http::status::not_found, "text/plain", "not found\n"));
        Response response =
            Answer(request, http::status::ok, file.type,
                   std::string(reinterpret_cast<const char *>(file.file->data), file.file->size));
        // Only a request with the token in its URL gets the cookie, so that later requests, such
        // as those for the script and the style, can do without the token in theirs.
        if (state_.gate->CarriesQueryToken(facts))
            response.set(http::field::set_cookie, state_.gate->CookieHeader());
        return Send(std::move(response));
    }
    if (request.method() != http::verb::post)
        return Send(Answer(request, http::status::method_not_allowed, "text/plain", "method not allowed\n"));
    const std::string prefix = "/api/";
    if (path.compare(0, prefix.size(), prefix) != 0)
        return Send(Answer(request, http::status::not_found, "text/plain", "not found\n"));
    // "/api/dac" calls the control "dac". The call runs to its end here, and no other page is
    // served meanwhile.
    const ControlReply reply = state_.handlers.Control(path.substr(prefix.size()), ParseForm(request.body()));
    Send(Answer(request, reply.refused ? http::status::unprocessable_entity : http::status::ok,
                "application/json", reply.json));
    // What a control changed reaches every page at once.
    const std::string settings = state_.handlers.Settings(), status = state_.handlers.Status();
    // Done after a refusal too, so the pages show what is really in effect. Settings go as
    // ordinary texts, which a later status cannot replace.
    for (auto &page : state_.pages) {
        page->SendText(settings, false);
        page->SendText(status, true);
    }
}

} // namespace

void Server::State::Accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (!ec) {
            beast::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            std::make_shared<HttpSession>(std::move(socket), *this)->Read();
        }
        // Accepting goes on after a failed accept, so one bad connection does not close the panel
        // to new ones.
        if (acceptor.is_open()) Accept();
    });
}

void Server::State::Broadcast() {
    const auto now = std::chrono::steady_clock::now();
    pages.erase(std::remove_if(pages.begin(), pages.end(), [](const auto &p) { return p->closed(); }),
                pages.end());
    // Without pages neither the trace nor the status is asked for, so the digital inputs are not
    // read for nobody.
    if (pages.empty()) return;
    if (now - lastFrame >= kFrameEvery) {
        lastFrame = now;
        auto frame = std::make_shared<std::string>();
        // Built once for all pages; false means that no column came since the last frame, and
        // nothing is sent or counted.
        if (handlers.TraceFrame(*frame)) {
            std::shared_ptr<const std::string> shared = frame;
            for (auto &page : pages) {
                if (page->SendFrame(shared))
                    ++counts.framesSent;
                else
                    ++counts.framesSkipped;
            }
        }
    }
    if (now - lastStatus >= kStatusEvery) {
        lastStatus = now;
        const std::string status = handlers.Status();
        for (auto &page : pages)
            page->SendText(status, true);
    }
}

void Server::State::Tick() {
    ticker.expires_after(kTick);
    ticker.async_wait([this](beast::error_code ec) {
        if (ec) return;
        // Stopping the loop makes run return in Serve, with the remaining operations left pending.
        if (handlers.Ending()) {
            io.stop();
            return;
        }
        Broadcast();
        // Armed again only after the broadcast, so a slow status read delays the next tick instead
        // of letting ticks pile up.
        Tick();
    });
}

Server::Server(unsigned short port, Handlers &handlers) : state_(std::make_unique<State>(port, handlers)) {}

Server::~Server() = default;

std::string Server::Url() const {
    return state_->gate->Url();
}

const ServerCounts &Server::counts() const {
    return state_->counts;
}

void Server::Serve() {
    state_->Accept();
    state_->Tick();
    state_->io.run();
}

} // namespace qxacq::panel
