/* A long run on the preloaded board: 1000 radio_init and 10000
 * radio_transmit in one process. What the process holds (mappings, open
 * descriptors, resident memory, heap in use: the board's as well, which
 * lives in this process) must be the same at the end as after the first
 * hundred inits, when every buffer has reached its working size. Prints
 * both readings; exit status 1 when they differ. */
#include <dirent.h>
#include <malloc.h>
#include <stdio.h>
#include <string.h>

#include "radio_driver.h"

enum { inits = 1000, transmits_per_init = 10, settled_after = 100 };

struct holdings {
    long mappings;
    long descriptors;
    long heap_bytes;       /* in use */
    long heap_arena;       /* taken from the system */
    long resident_anon_kb; /* anonymous resident memory: heap, stacks, the block */
};

static long count_lines(const char *path)
{
    FILE *file = fopen(path, "r");
    long lines = 0;
    for (int c; file != NULL && (c = fgetc(file)) != EOF;) {
        lines += c == '\n';
    }
    if (file != NULL) {
        fclose(file);
    }
    return lines;
}

static long count_descriptors(void)
{
    DIR *folder = opendir("/proc/self/fd");
    long entries = 0;
    for (struct dirent *entry; folder != NULL && (entry = readdir(folder)) != NULL;) {
        entries += entry->d_name[0] != '.';
    }
    if (folder != NULL) {
        closedir(folder);
    }
    return entries - 1; /* the folder's own */
}

/* Anonymous memory only: file pages of code run for the first time late
 * (the reading itself) say nothing of what the run keeps. */
static long resident_anon_kb(void)
{
    FILE *status = fopen("/proc/self/status", "r");
    char line[256];
    long kb = -1;
    while (status != NULL && fgets(line, sizeof line, status) != NULL) {
        if (strncmp(line, "RssAnon:", 8) == 0) {
            sscanf(line + 8, "%ld", &kb);
        }
    }
    if (status != NULL) {
        fclose(status);
    }
    return kb;
}

static struct holdings take_reading(void)
{
    struct holdings now;
    now.mappings = count_lines("/proc/self/maps");
    now.descriptors = count_descriptors();
    const struct mallinfo2 heap = mallinfo2();
    now.heap_bytes = (long)heap.uordblks;
    now.heap_arena = (long)heap.arena;
    now.resident_anon_kb = resident_anon_kb();
    return now;
}

static void print_reading(const char *when, struct holdings h)
{
    fprintf(stderr, "%s: %ld mappings, %ld descriptors, %ld heap bytes in use of %ld, %ld kB anonymous resident\n",
            when, h.mappings, h.descriptors, h.heap_bytes, h.heap_arena, h.resident_anon_kb);
}

int main(void)
{
    static const uint8_t payload[] = {0xA5};
    struct holdings settled = {0, 0, 0, 0, 0};
    for (int init = 0; init < inits; ++init) {
        if (init == settled_after) {
            settled = take_reading();
        }
        radio_init();
        radio_transmitter(MODULATION_OOK);
        for (int send = 0; send < transmits_per_init; ++send) {
            radio_transmit(payload, sizeof payload, 1);
        }
        radio_standby();
    }
    const struct holdings end = take_reading();
    radio_finished();
    print_reading("after 100 inits", settled);
    print_reading("at the end", end);
    return memcmp(&settled, &end, sizeof end) == 0 ? 0 : 1;
}
