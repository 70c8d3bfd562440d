// The page's files, built into qxacq from page/ as byte arrays (embed_files.cmake), so that the panel
// needs nothing beside the program.
#pragma once

#include <cstddef>

namespace qxacq::panel {

struct EmbeddedFile {
    const char *name;
    const unsigned char *data;
    std::size_t size;
};

extern const EmbeddedFile kPanelFiles[];
extern const std::size_t kPanelFileCount;

} // namespace qxacq::panel
