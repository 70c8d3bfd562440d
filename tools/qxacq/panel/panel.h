// `qxacq panel`: a live test panel of the module in the browser, served on 127.0.0.1 until Ctrl-C or the
// page's End button.
#pragma once

namespace CLI {
class App;
} // namespace CLI

namespace qxacq {

struct PanelOptions {
    unsigned short port = 0; // 0: a free port that the system picks
    bool openBrowser = true;
};

// Adds the panel's options to its command.
void AddPanelOptions(CLI::App *command, PanelOptions &options);

int RunPanel(const PanelOptions &options);

} // namespace qxacq
