// The panel's web server: one page, its script and style, the controls as POSTs and the live data over
// a WebSocket, on 127.0.0.1 only, all on the one thread that runs Serve.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace qxacq::panel {

// A control's outcome: the JSON the page reads, and whether it was refused.
struct ControlReply {
    bool refused = false;
    std::string json;
};

class Handlers {
  public:
    virtual ~Handlers() = default;
    // POST /api/NAME with the form fields of its body.
    virtual ControlReply Control(const std::string &name,
                                 const std::map<std::string, std::string> &fields) = 0;
    virtual std::string Settings() = 0;
    virtual std::string Status() = 0;
    // Appends the latest trace frame when there is a new one.
    virtual bool TraceFrame(std::string &out) = 0;
    // Whether the panel is to end (Ctrl-C, a request of the page).
    virtual bool Ending() = 0;
};

struct ServerCounts {
    std::uint64_t bytesToPages = 0, framesSent = 0, framesSkipped = 0;
};

class Server {
  public:
    // Listens on 127.0.0.1:port (0: a free port the system picks); throws ToolError when it cannot.
    Server(unsigned short port, Handlers &handlers);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    std::string Url() const;
    // Serves until the handlers say the panel is ending.
    void Serve();
    const ServerCounts &counts() const;

    // The server's sockets, sessions and counts, which its sessions reach too.
    struct State;

  private:
    std::unique_ptr<State> state_;
};

// The form fields of an application/x-www-form-urlencoded text.
std::map<std::string, std::string> ParseForm(const std::string &text);

} // namespace qxacq::panel
