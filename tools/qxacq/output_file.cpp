// Output files with their errors reported in words.
#include "output_file.h"

#include <cerrno>
#include <cstring>

#include "errors.h"

namespace qxacq {

OutputFile::OutputFile(const std::string &path) : path_(path), file_(std::fopen(path.c_str(), "wb")) {
    if (!file_) throw ToolError("cannot create " + path + ": " + std::strerror(errno));
}

OutputFile::~OutputFile() {
    if (file_) std::fclose(file_);
}

void OutputFile::Close() {
    bool failed = std::ferror(file_) != 0;
    int error = errno;
    if (std::fclose(file_) != 0) {
        failed = true;
        error = errno;
    }
    file_ = nullptr;
    if (failed) throw ToolError("cannot write " + path_ + ": " + std::strerror(error));
}

} // namespace qxacq
