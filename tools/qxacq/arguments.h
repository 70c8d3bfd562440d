// The command line of qxacq: its commands and options, read by CLI11, and the refusal of arguments
// that cannot be carried out, as one line of error followed by the command's usage.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "acquisition.h"
#include "generation.h"
#include "lines.h"
#include "panel.h"

namespace CLI {
class App;
class Option;
} // namespace CLI

namespace qxacq {

enum class Command { Info, Acquire, Generate, Dac, Ttl, Panel };

// A whole number of 0 or more in base 10 or 16, digits only; throws UsageError for anything else or a
// number beyond 64 bits.
std::uint64_t ParseUnsigned(const std::string &text, int base);
// Numbers separated by commas, each at most `highest`, with ranges "4-7" where allowed; throws UsageError
// for an empty item or a range that runs backwards.
std::vector<unsigned> ParseList(const std::string &text, bool ranges, unsigned highest);

struct Invocation {
    Command command = Command::Info;
    int slot = -1;         // --slot: the module in that slot; negative for the first found
    bool allSlots = false; // info --all
    AcquireOptions acquire;
    GenerateOptions generate;
    DacOptions dac;
    TtlOptions ttl;
    PanelOptions panel;
};

class CommandLine {
  public:
    CommandLine();
    ~CommandLine();
    CommandLine(const CommandLine &) = delete;
    CommandLine &operator=(const CommandLine &) = delete;

    // Reads the arguments. True when a command is to run; otherwise help was asked for or the
    // arguments were refused, and *exitStatus tells which.
    bool Parse(int argc, const char *const *argv, int *exitStatus);
    const Invocation &invocation() const { return invocation_; }

    // Prints the error and the usage of the command that was chosen; returns the exit status for it.
    int Refuse(const std::string &message) const;

  private:
    void AddAcquire();
    void AddGenerate();
    void AddDac();
    void AddTtl();

    std::unique_ptr<CLI::App> app_;
    Invocation invocation_;
    // Drafts of the acquisition's trigger and generated signal, which become its options only when
    // the option that asks for them was given.
    TriggerOptions trigger_;
    std::string triggerSlope_ = "rising";
    CLI::Option *triggerOption_ = nullptr;
    SignalOptions acquireSignal_;
    bool generateWhileAcquiring_ = false;
};

} // namespace qxacq
