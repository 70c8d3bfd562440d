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

} // namespace

void CheckOutputName(const std::string &path) {
    if (path.empty()) throw UsageError("the output name is empty");
    const char last = path.back();
    if (last == '/' || last == '\\' || fs::path(path).filename() == "." || fs::path(path).filename() == "..")
        throw UsageError("the output name \"" + path + "\" names a folder, not a file");
    std::error_code e;
    if (fs::is_directory(Target(path), e))
        throw UsageError(path + " is a folder; the output needs a file name");
}

OutputFile::OutputFile(const std::string &path) : path_(path) {
    const fs::path target = Target(path);
    inPlace_ = WrittenInPlace(target);
    written_ = inPlace_ ? target.string() : target.string() + ".part";
    file_ = std::fopen(written_.c_str(), "wb");
    if (!file_) throw ToolError("cannot create " + written_ + ": " + std::strerror(errno));
}

OutputFile::~OutputFile() {
    if (file_) Discard();
}

void OutputFile::Discard() {
    if (!file_) return;
    std::fclose(file_);
    file_ = nullptr;
    std::error_code e;
    if (!inPlace_) fs::remove(written_, e);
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
    if (!ok()) return false;
    return std::fflush(file_) == 0 || Fail("cannot write");
}

bool OutputFile::Sync() {
    if (!Flush()) return false;
    if (inPlace_) return true;
    return host::SyncToStorage(file_) || Fail("cannot write");
}

bool OutputFile::Rewrite(long offset, const std::string &bytes) {
    if (!ok()) return false;
    if (std::fseek(file_, offset, SEEK_SET) != 0) return Fail("cannot seek in");
    std::fwrite(bytes.data(), 1, bytes.size(), file_);
    if (std::fseek(file_, 0, SEEK_END) != 0) return Fail("cannot seek in");
    return Flush();
}

bool OutputFile::Commit() {
    if (!file_) return ok();
    // Renamed only once its bytes are on the storage: after a power loss the target is the old file or
    // the new one, never a new name on missing data.
    Sync();
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!closed) Fail("cannot write");
    if (!inPlace_) {
        std::error_code e;
        fs::rename(written_, Target(path_), e);
        if (e && error_.empty()) error_ = "cannot rename " + written_ + " to " + path_ + ": " + e.message();
    }
    return error_.empty();
}

} // namespace qxacq
