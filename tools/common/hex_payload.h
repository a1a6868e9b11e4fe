/* Payloads given on the command line as pairs of hex digits, shared by the
 * example tools. */
#ifndef HEX_PAYLOAD_H
#define HEX_PAYLOAD_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>

static inline int hex_digit(char c)
{
    static const char digits[] = "0123456789abcdef0123456789ABCDEF";
    const char *found = c != '\0' ? strchr(digits, c) : NULL;
    return found != NULL ? (int)((found - digits) % 16) : -1;
}

/* Fills payload with at most capacity bytes; returns NULL, or what is
 * wrong with the text. */
static inline const char *parse_payload(const char *text, uint8_t *payload, size_t capacity,
                                        uint8_t *length)
{
    static char too_long[64];
    const size_t digits = strlen(text);
    if (digits == 0) {
        return "the payload is empty";
    }
    for (size_t index = 0; index < digits; ++index) {
        if (hex_digit(text[index]) < 0) {
            return "the payload is not hex";
        }
    }
    if (digits % 2 != 0) {
        return "the payload has an odd number of hex digits";
    }
    if (digits / 2 > capacity) {
        snprintf(too_long, sizeof too_long, "the payload is longer than %zu bytes", capacity);
        return too_long;
    }
    for (size_t index = 0; index < digits / 2; ++index) {
        payload[index] = (uint8_t)(hex_digit(text[2 * index]) * 16 + hex_digit(text[2 * index + 1]));
    }
    *length = (uint8_t)(digits / 2);
    return NULL;
}

#endif
