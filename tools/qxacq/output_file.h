// A file that the writers fill. It is written under a temporary name beside its target ("NAME.part") and
// renamed onto the target when the run ends, so that what was there before stays as it was until a new
// file takes its place, and a run cut short by a crash leaves its data in the ".part" file. A target that
// already exists and is no regular file (a device, a pipe) is written directly. Write errors do not throw:
// the first one is kept, so that a full disk stops the recording but not the summary.
#pragma once

#include <cstdio>
#include <string>

namespace qxacq {

// Throws UsageError when the name cannot be an output file: empty, a folder, or a folder's name alone.
void CheckOutputName(const std::string &path);

class OutputFile {
  public:
    // Creates the temporary file; throws ToolError naming the file and the reason when it cannot.
    explicit OutputFile(const std::string &path);
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    std::FILE *get() const { return file_; }
    const std::string &path() const { return path_; }
    // True while every write so far went through; otherwise error() says what failed.
    bool ok();
    const std::string &error() const { return error_; }
    // Hands what was written to the system; false, with error() set, when that failed.
    bool Flush();
    // Flushes and has the system write the file through to its storage, so that a power loss keeps it as
    // it stands; false, with error() set, when that failed. A file written in place (a device, a pipe)
    // is only flushed.
    bool Sync();
    // Overwrites bytes at `offset` and returns to the end; false, with error() set, when that failed.
    bool Rewrite(long offset, const std::string &bytes);
    // Syncs, closes and renames the file onto its target; false, with error() set, when any step failed.
    // The file is renamed even after a failed write, so that what it holds is kept.
    bool Commit();
    // Closes and removes the temporary file, leaving the target as it was; what a destruction without a
    // commit does.
    void Discard();

  private:
    bool Fail(const std::string &what);

    std::string path_, written_;
    std::FILE *file_ = nullptr;
    bool inPlace_ = false;
    std::string error_;
};

} // namespace qxacq
