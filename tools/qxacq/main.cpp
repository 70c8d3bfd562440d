// qxacq: records from and puts out on the module that quovex finds, through quovex's exported
// functions only. Every failure ends in one line on standard error and a documented exit status.
#include <cstdio>
#include <exception>

#include "acquisition.h"
#include "arguments.h"
#include "errors.h"
#include "generation.h"
#include "interrupt.h"
#include "lines.h"
#include "module.h"
#include "panel.h"

namespace {

int Run(const qxacq::Invocation &invocation) {
    using qxacq::Command;
    switch (invocation.command) {
    case Command::Info:
        return qxacq::RunInfo(invocation.allSlots);
    case Command::Acquire:
        return qxacq::RunAcquire(invocation.acquire);
    case Command::Generate:
        return qxacq::RunGenerate(invocation.generate);
    case Command::Dac:
        return qxacq::RunDac(invocation.dac);
    case Command::Panel:
        return qxacq::RunPanel(invocation.panel);
    // Leaves the switch for the return below it, so that the function ends in a return whatever
    // the value.
    case Command::Ttl:
        break;
    }
    return qxacq::RunTtl(invocation.ttl);
}

} // namespace

int main(int argc, char **argv) {
    qxacq::CommandLine commandLine;
    int status = qxacq::kExitOk;
    if (!commandLine.Parse(argc, argv, &status)) return status;
    // Installed before a module is opened, so that from then on an interrupt only sets the flag
    // and the running command can still close the module.
    qxacq::CatchInterrupts();
    // Has to come before Run, since a ModuleConnection reads the chosen slot as it is constructed.
    qxacq::ChooseSlot(commandLine.invocation().slot);
    qxacq::Invocation invocation = commandLine.invocation();
    invocation.acquire.commandLine.assign(argv, argv + argc);
    try {
        return Run(invocation);
    } catch (const qxacq::UsageError &e) {
        // The handlers go from the particular to the general: std::exception would also catch the
        // two types above it and lose their exit statuses. By now unwinding has destroyed the
        // command's ModuleConnection, which closed the module.
        return commandLine.Refuse(e.what());
    } catch (const qxacq::WriteError &e) {
        // Pushes out the buffered report first, so that the error line follows it when both
        // streams go to one place.
        std::fflush(stdout);
        std::fprintf(stderr, "qxacq: %s\n", e.what());
        return qxacq::kExitWriteFailed;
    } catch (const std::exception &e) {
        std::fflush(stdout);
        std::fprintf(stderr, "qxacq: %s\n", e.what());
        return qxacq::kExitFailure;
    }
}
