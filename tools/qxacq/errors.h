// How qxacq ends: its exit statuses, and the two kinds of failure that stop a command. Each failure
// carries the one line that the user reads.
#pragma once

#include <stdexcept>

namespace qxacq {

enum ExitStatus : int {
    kExitOk = 0,
    kExitFailure = 1,     // the module or the library failed, or no module was found
    kExitUsage = 2,       // the arguments were refused
    kExitIncomplete = 3,  // a stream lost data or stopped early; what it had taken is written
    kExitWriteFailed = 4, // the output could not be written (disk full); what was written is kept
};

// Arguments that cannot be carried out; the usage of the command follows the message.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The module, the library or a file failed.
struct ToolError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An output file could not be made or written.
struct WriteError : ToolError {
    using ToolError::ToolError;
};

} // namespace qxacq
