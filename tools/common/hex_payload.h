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

/* Fills payload with at most capacity bytes: 0, or -1 with what is wrong
 * with the text in problem[size]. */
static inline int parse_payload(const char *text, uint8_t *payload, size_t capacity, uint8_t *length,
                                char *problem, size_t size)
{
    const size_t digits = strlen(text);
    const char *wrong = NULL;
    for (size_t index = 0; wrong == NULL && index < digits; ++index) {
        wrong = hex_digit(text[index]) < 0 ? "the payload is not hex" : NULL;
    }
    wrong = digits == 0 ? "the payload is empty" : wrong != NULL ? wrong
            : digits % 2 != 0 ? "the payload has an odd number of hex digits" : NULL;
    if (wrong == NULL && digits / 2 > capacity) {
        snprintf(problem, size, "the payload is longer than %zu bytes", capacity);
        return -1;
    }
    if (wrong != NULL) {
        snprintf(problem, size, "%s", wrong);
        return -1;
    }
    for (size_t index = 0; index < digits / 2; ++index) {
        payload[index] = (uint8_t)(hex_digit(text[2 * index]) * 16 + hex_digit(text[2 * index + 1]));
    }
    *length = (uint8_t)(digits / 2);
    return 0;
}

#endif
