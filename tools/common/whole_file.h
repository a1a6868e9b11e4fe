// A file read whole, and a file replaced whole: the text goes to PATH.new (created 0600, never
// through a link), is synced, renamed over PATH, and the folder synced, so
// that a crash or a power cut leaves the old file or the new one. The
// writer holds a lock that keeps every other writer of PATH out.
#ifndef WHOLE_FILE_H
#define WHOLE_FILE_H

#include <string>

// The file's bytes; found false (and true returned) when there is none.
// false with "cannot read WHAT PATH: REASON".
bool read_file(const std::string &path, const char *what, std::string &text, bool &found, std::string &problem);

// false with one line: "cannot write PATH.new: REASON", "cannot replace
// PATH: REASON", or "cannot sync FOLDER_ROLE FOLDER: REASON".
bool replace_file(const std::string &path, const std::string &text, const char *folder_role, std::string &problem);

#endif
