/* Builds protocol 1's frame of the 4-bit code 5, chooses its bit rate and
 * quantises it; prints the RegBitrate, the bits, the gap after them and
 * the bytes in hex. */
#include <stdio.h>

#include <ookframe.h>

int main(void)
{
    int32_t us[64];
    uint8_t bits[8];
    struct ookframe_durations frame = {us, 64, 0, NULL, 0, 0};
    char error[256];
    uint16_t bitrate = 0;
    size_t count = 0, gap = 0;
    if (ookframe_protocol(1, 5, 4, 0, &frame, error, sizeof error) != 0 ||
        ookframe_choose_bitrate(&frame, NULL, &bitrate, error, sizeof error) != 0 ||
        ookframe_quantise(us, frame.count, bitrate, bits, sizeof bits, &count, &gap, error, sizeof error) != 0) {
        fprintf(stderr, "%s\n", error);
        return 1;
    }
    printf("%u %zu %zu ", (unsigned)bitrate, count, gap);
    for (size_t byte = 0; byte < (count + 7) / 8; ++byte) {
        printf("%02x", bits[byte]);
    }
    printf("\n");
    return 0;
}
