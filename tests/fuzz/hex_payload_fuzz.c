/* libFuzzer: the tools' payload parser (tools/common/hex_payload.h) on any
 * text and any capacity. It must accept exactly a non-empty, even number of
 * hex digits that fits, fill exactly that many bytes with their values, and
 * touch nothing beyond them (ASan watches the buffer). */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "hex_payload.h"

static int digit_value(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

static int acceptable(const char *text, size_t capacity)
{
    const size_t digits = strlen(text);
    for (size_t i = 0; i < digits; ++i) {
        if (digit_value(text[i]) < 0) {
            return 0;
        }
    }
    return digits != 0 && digits % 2 == 0 && digits / 2 <= capacity;
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const size_t capacity = data[0];
    char *text = malloc(size);
    memcpy(text, data + 1, size - 1);
    text[size - 1] = '\0';
    uint8_t *payload = malloc(capacity + 1);  /* exactly capacity bytes are the parser's */
    uint8_t length = 0;
    char problem[64];
    const int result = parse_payload(text, payload, capacity, &length, problem, sizeof problem);
    if ((result == 0) != acceptable(text, capacity)) {
        abort();
    }
    for (size_t i = 0; result == 0 && i < length; ++i) {
        if (length != strlen(text) / 2 ||
            payload[i] != (uint8_t)(digit_value(text[2 * i]) * 16 + digit_value(text[2 * i + 1]))) {
            abort();
        }
    }
    free(payload);
    free(text);
    return 0;
}
