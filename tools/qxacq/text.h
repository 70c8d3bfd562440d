// printf-style formatting into a std::string, for the messages and files that qxacq writes.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace qxacq {

template <typename... Args> std::string Format(const char *format, Args... args) {
    std::vector<char> text(std::snprintf(nullptr, 0, format, args...) + 1);
    std::snprintf(text.data(), text.size(), format, args...);
    return text.data();
}

} // namespace qxacq
