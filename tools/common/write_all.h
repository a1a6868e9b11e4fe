// A whole text to a descriptor: a short write goes on, a signal's EINTR is
// taken again; false on any other failure (errno says which).
#ifndef WRITE_ALL_H
#define WRITE_ALL_H

#include <errno.h>
#include <unistd.h>

#include <string>

inline bool write_all(int fd, const std::string &text)
{
    for (size_t done = 0; done < text.size();) {
        const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return false;
        }
        done += static_cast<size_t>(wrote);
    }
    return true;
}

#endif
