// printf-style formatting into a std::string, for the messages and files that qxacq writes.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace qxacq {

template <typename... Args> std::string Format(const char *format, Args... args) {
    const int length = std::snprintf(nullptr, 0, format, args...);
    if (length < 0) return std::string();
    std::vector<char> text(static_cast<std::size_t>(length) + 1);
    std::snprintf(text.data(), text.size(), format, args...);
    return text.data();
}

} // namespace qxacq
