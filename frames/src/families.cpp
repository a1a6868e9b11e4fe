// Recognition of the two families in a received frame, and their fields
// as the JSON members ook_receive prints.
#include <stdio.h>
#include <string.h>

#include "families.h"
#include "frame_parts.h"

namespace {

int somfy_json(const ookframe_somfy &fields, char *text, size_t size)
{
    const char *name = ookframe_somfy_command_name(fields.command);
    return snprintf(text, size,
                    ",\"family\":\"somfy-rts\",\"address\":%lu,\"command\":\"%s\",\"counter\":%u,"
                    "\"repeat\":%s,\"key\":%u",
                    static_cast<unsigned long>(fields.address), name != nullptr ? name : "unknown",
                    static_cast<unsigned>(fields.counter), fields.repeated ? "true" : "false",
                    static_cast<unsigned>(fields.key));
}

int switch_json(const ookframe_switch &fields, char *text, size_t size)
{
    char level[24] = "";
    if (fields.dim) {
        snprintf(level, sizeof level, ",\"level\":%u", static_cast<unsigned>(fields.level));
    }
    return snprintf(text, size,
                    ",\"family\":\"self-learning\",\"address\":%lu,\"group\":%s,\"unit\":%u,"
                    "\"command\":\"%s\"%s",
                    static_cast<unsigned long>(fields.address), fields.group ? "true" : "false",
                    static_cast<unsigned>(fields.unit),
                    fields.dim ? "dim" : fields.on ? "on" : "off", level);
}

}  // namespace

extern "C" int ookframe_recognise_family(const int32_t *us, size_t count, ookframe_family *found,
                                         char *error, size_t error_size)
{
    if (found == nullptr || (us == nullptr && count > 0)) {
        return frame_fail(error, error_size, "no durations to recognise, or no result to fill");
    }
    memset(found, 0, sizeof *found);
    if (somfy_recognise(us, count, &found->somfy)) {
        found->family = OOKFRAME_FAMILY_SOMFY;
    } else if (switch_recognise(us, count, &found->light)) {
        found->family = OOKFRAME_FAMILY_SWITCH;
    }
    return 0;
}

extern "C" int ookframe_family_json(const ookframe_family *found, char *text, size_t size, char *error,
                                    size_t error_size)
{
    if (found == nullptr || text == nullptr || size == 0) {
        return frame_fail(error, error_size, "no family, or no text to fill");
    }
    const int length = found->family == OOKFRAME_FAMILY_SOMFY    ? somfy_json(found->somfy, text, size)
                       : found->family == OOKFRAME_FAMILY_SWITCH ? switch_json(found->light, text, size)
                                                                  : snprintf(text, size, "%s", "");
    if (length < 0 || static_cast<size_t>(length) >= size) {
        text[0] = '\0';
        return frame_fail(error, error_size, "the family's fields need %d bytes of text", length + 1);
    }
    return 0;
}
