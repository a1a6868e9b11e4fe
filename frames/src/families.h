// The two families' recognisers, which ookframe_recognise_family tries in
// turn: each true with the fields of the first frame that decodes whole.
#ifndef FAMILIES_H
#define FAMILIES_H

#include <stddef.h>
#include <stdint.h>

#include "ookframe.h"

bool somfy_recognise(const int32_t *us, size_t count, ookframe_somfy *fields);
bool switch_recognise(const int32_t *us, size_t count, ookframe_switch *fields);

// The magnitude of a signed duration.
inline uint32_t family_width(int32_t us)
{
    return us < 0 ? static_cast<uint32_t>(-static_cast<int64_t>(us)) : static_cast<uint32_t>(us);
}

#endif
