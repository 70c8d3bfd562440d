// A file that the writers fill: opened for writing at construction, and closed with its errors checked,
// so that a full disk is reported rather than leaving a short file behind in silence.
#pragma once

#include <cstdio>
#include <string>

namespace qxacq {

class OutputFile {
  public:
    // Throws ToolError naming the file and the reason when it cannot be created.
    explicit OutputFile(const std::string &path);
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    std::FILE *get() const { return file_; }
    // Flushes and closes; throws ToolError when any write failed.
    void Close();

  private:
    std::string path_;
    std::FILE *file_;
};

} // namespace qxacq
