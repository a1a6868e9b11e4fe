/*
 * Finds the radioConfig object in the running process and copies its pins and levels into the
 * board's wiring. The lookup tries the global symbol scope first and walks the loaded objects only
 * when that finds nothing.
 */
#include "host/driver_wiring.h"

#include <dlfcn.h>
#include <link.h>

#include "radio_driver.h"

namespace simboard {
namespace {

// radioConfig of a library loaded with RTLD_LOCAL (Python's ctypes does)
// is not in the global scope: ask each loaded object in turn.
void *find_in_loaded_objects(const char *symbol)
{
    struct Search {
        const char *symbol;
        void *found;
    } search{symbol, nullptr};
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            auto *s = static_cast<Search *>(data);
            // The main program is listed with an empty name; the global lookup has already covered
            // it.
            if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') {
                return 0;
            }
            // RTLD_NOLOAD gives a handle only for an object already in memory, so the search loads
            // nothing; dlclose gives back the reference taken here.
            void *handle = dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD);
            if (handle != nullptr) {
                s->found = dlsym(handle, s->symbol);
                dlclose(handle);
            }
            // Nonzero ends the walk, so the first object with the symbol wins.
            return s->found != nullptr ? 1 : 0;
        },
        &search);
    return search.found;
}

const spi_config *host_radio_config()
{
    void *found = dlsym(RTLD_DEFAULT, "radioConfig");
    return static_cast<const spi_config *>(found != nullptr ? found : find_in_loaded_objects("radioConfig"));
}

}  // namespace

bool read_driver_wiring(simboard_rfm69_wiring &wiring)
{
    const spi_config *config = host_radio_config();
    if (config == nullptr) {
        return false;
    }
    wiring.cs = config->cs;
    wiring.sclk = config->sclk;
    wiring.mosi = config->mosi;
    wiring.miso = config->miso;
    wiring.select_level = config->select_level != 0 ? 1 : 0;
    wiring.cpol = config->cpol != 0 ? 1 : 0;
    return true;
}

}  // namespace simboard
