// A file that the writers fill. It is written under a temporary name beside its target ("NAME.part"),
// which the run creates itself and which no other file may already have, and it is renamed onto the
// target only when the run publishes a whole recording; what was there before stays as it was until
// then, and a run cut short by a crash leaves its data in the ".part" file. A target that already exists
// and is no regular file (a device, a pipe) is written directly. Write errors do not throw: the first one
// is kept, so that a full disk stops the recording but not the summary, and the file keeps the bytes the
// system took before it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace qxacq {

// Throws UsageError when the name cannot be an output file: empty, a folder, a folder's name alone, or in
// a folder that does not exist.
void CheckOutputName(const std::string &path);
// CheckOutputName, and a UsageError for a base that is a device, a pipe or a link, which the files named
// after the base have nothing to do with.
void CheckOutputBase(const std::string &base);
// Throws UsageError when the file's temporary name is taken already: by a run still writing it, or by one
// that never ended and left its data in it, which must not be lost.
void CheckTemporaryFree(const std::string &path);

// The name of the file that a run writes for `path`: its temporary file, or the target itself when that
// is a device or a pipe.
std::string WrittenNameOf(const std::string &path);

class OutputFile {
  public:
    // Creates the temporary file, only if no file of its name exists; throws UsageError when one does,
    // and WriteError naming the file and the reason when it cannot be created.
    explicit OutputFile(const std::string &path);
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    std::FILE *get() const { return file_; }
    const std::string &path() const { return path_; }
    // The name being written: "NAME.part", or the target itself when that is written in place.
    const std::string &writtenName() const { return written_; }
    bool inPlace() const { return inPlace_; }
    // True while every write so far went through; otherwise error() says what failed.
    bool ok();
    const std::string &error() const { return error_; }
    // Hands what was written to the system, after which it counts as written; false, with error() set,
    // when that failed.
    bool Flush();
    // Flushes and has the system write the file through to its storage, so that a power loss keeps it as
    // it stands; false, with error() set, when that failed. A file written in place (a device, a pipe)
    // is only flushed.
    bool Sync();
    // Overwrites bytes at `offset` and returns to the end; false, with error() set, when that failed.
    bool Rewrite(long offset, const std::string &bytes);
    // After a failed write: cuts off what followed the last bytes the system took, so that the file holds
    // what was counted as written, and leaves it open for Rewrite. False when the file cannot be cut.
    bool CutBack();
    // Syncs and closes the file, keeping it under its temporary name, also at destruction; true when the
    // file is whole, every write having gone through.
    bool Close();
    // Renames the closed, whole file onto its target; false, with error() set, when that failed.
    bool Publish();
    // Close and Publish: what a file written in one go does.
    bool Commit() { return Close() && Publish(); }
    // Closes and removes the temporary file, leaving the target as it was; what the destruction of a file
    // never closed does.
    void Discard();

  private:
    bool Fail(const std::string &what);

    std::string path_, written_;
    std::FILE *file_ = nullptr;
    bool inPlace_ = false, closed_ = false, published_ = false;
    std::int64_t kept_ = 0; // bytes the system has taken
    std::string error_;
};

} // namespace qxacq
