// Output files under temporary names, with their errors kept in words.
#include "output_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "errors.h"
#include "host.h"

namespace qxacq {
namespace {

namespace fs = std::filesystem;

// The file that a name stands for: a symbolic link is followed, so that the link stays.
fs::path Target(const std::string &path) {
    std::error_code e;
    if (fs::is_symlink(path, e)) {
        fs::path resolved = fs::weakly_canonical(path, e);
        if (!e) return resolved;
    }
    return path;
}

bool WrittenInPlace(const fs::path &target) {
    std::error_code e;
    const fs::file_status s = fs::status(target, e);
    return !e && fs::exists(s) && !fs::is_regular_file(s) && !fs::is_directory(s);
}

// Whether anything has that name, a link that leads nowhere too.
bool Exists(const std::string &path) {
    std::error_code e;
    return fs::exists(fs::symlink_status(path, e));
}

std::string StaleTemporary(const std::string &written, const std::string &path) {
    return written +
           " is there already: another run is writing it, or a run that never ended left its data "
           "in it; move it away or delete it to record to " +
           path;
}

} // namespace

void CheckOutputName(const std::string &path) {
    if (path.empty()) throw UsageError("the output name is empty");
    const char last = path.back();
    if (last == '/' || last == '\\' || fs::path(path).filename() == "." || fs::path(path).filename() == "..")
        throw UsageError("the output name \"" + path + "\" names a folder, not a file");
    std::error_code e;
    const fs::path target = Target(path);
    if (fs::is_directory(target, e)) throw UsageError(path + " is a folder; the output needs a file name");
    const fs::path folder = target.parent_path();
    if (!folder.empty() && !fs::is_directory(folder, e))
        throw UsageError(fs::exists(folder, e)
                             ? folder.string() + ", the folder of " + path + ", is no folder"
                             : "the folder " + folder.string() + " of " + path + " does not exist");
}

void CheckOutputBase(const std::string &base) {
    CheckOutputName(base);
    // The files are named after the base, beside it: a base that stands for another file (/dev/stdout is
    // a link to the process's output) would have them made where that name lies.
    std::error_code e;
    const fs::file_status s = fs::symlink_status(base, e);
    if (!e && fs::exists(s) && !fs::is_regular_file(s))
        throw UsageError(base + " is a device, a pipe or a link; --output takes the name that OUTPUT.csv "
                                "(or .npy), OUTPUT.json and OUTPUT.svg are made of");
}

void CheckTemporaryFree(const std::string &path) {
    const std::string written = WrittenNameOf(path);
    if (written != Target(path).string() && Exists(written)) throw UsageError(StaleTemporary(written, path));
}

std::string WrittenNameOf(const std::string &path) {
    const fs::path target = Target(path);
    return WrittenInPlace(target) ? target.string() : target.string() + ".part";
}

OutputFile::OutputFile(const std::string &path) : path_(path), written_(WrittenNameOf(path)) {
    inPlace_ = WrittenInPlace(Target(path));
    file_ = inPlace_ ? std::fopen(written_.c_str(), "wb") : host::CreateExclusive(written_);
    if (file_) return;
    if (errno == EEXIST) throw UsageError(StaleTemporary(written_, path_));
    throw WriteError("cannot create " + written_ + ": " + std::strerror(errno));
}

OutputFile::~OutputFile() {
    // A file closed is kept: published, or left under its temporary name with what it holds.
    if (!closed_) Discard();
}

void OutputFile::Discard() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    closed_ = true;
    std::error_code e;
    if (!inPlace_ && !published_ && !written_.empty()) fs::remove(written_, e);
    // Removed once: a later run may create a file of that name.
    written_.clear();
}

bool OutputFile::Fail(const std::string &what) {
    if (error_.empty()) error_ = what + " " + path_ + ": " + std::strerror(errno);
    return false;
}

bool OutputFile::ok() {
    if (error_.empty() && file_ && std::ferror(file_)) Fail("cannot write");
    return error_.empty();
}

bool OutputFile::Flush() {
    if (!ok() || !file_) return false;
    if (std::fflush(file_) != 0) return Fail("cannot write");
    if (!inPlace_) kept_ = host::PositionIn(file_);
    return true;
}

bool OutputFile::Sync() {
    if (!Flush()) return false;
    if (inPlace_) return true;
    return host::SyncToStorage(file_) || Fail("cannot write");
}

bool OutputFile::Rewrite(long offset, const std::string &bytes) {
    if (!file_) return false;
    if (std::fseek(file_, offset, SEEK_SET) != 0) return Fail("cannot seek in");
    std::fwrite(bytes.data(), 1, bytes.size(), file_);
    if (std::fseek(file_, 0, SEEK_END) != 0) return Fail("cannot seek in");
    return std::fflush(file_) == 0 || Fail("cannot write");
}

bool OutputFile::CutBack() {
    if (!file_ || inPlace_ || written_.empty()) return false;
    // Whatever of the failed write is still in the C library's buffer goes with the close, or does not:
    // the cut below removes it either way.
    std::fclose(file_);
    file_ = std::fopen(written_.c_str(), "r+b");
    return file_ && host::TruncateTo(file_, kept_) && std::fseek(file_, 0, SEEK_END) == 0;
}

bool OutputFile::Close() {
    if (closed_) return ok();
    closed_ = true;
    if (!file_) return Fail("cannot write");
    // Renamed later only once its bytes are on the storage: after a power loss the target is the old file
    // or the new one, never a new name on missing data.
    if (ok())
        Sync();
    else if (std::fflush(file_) == 0 && !inPlace_)
        host::SyncToStorage(file_);
    if (std::fclose(file_) != 0) Fail("cannot write");
    file_ = nullptr;
    return error_.empty();
}

bool OutputFile::Publish() {
    if (!Close() || published_) return error_.empty();
    if (!inPlace_) {
        std::error_code e;
        fs::rename(written_, Target(path_), e);
        if (e) {
            error_ = "cannot rename " + written_ + " to " + path_ + ": " + e.message();
            return false;
        }
    }
    published_ = true;
    return true;
}

} // namespace qxacq
