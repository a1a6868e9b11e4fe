// The device tree files the board serves: "/proc/device-tree/compatible"
// and "/proc/device-tree/soc/ranges", each present or not.
#ifndef SIMBOARD_HOST_DEVICE_TREE_H
#define SIMBOARD_HOST_DEVICE_TREE_H

#include <cstddef>
#include <cstdio>

namespace simboard {

bool device_tree_path(const char *path);
FILE *open_device_tree(const char *path, const char *mode);  // as fopen() answers
void device_tree_set(const unsigned char *ranges, size_t ranges_length, const char *compatible,
                     size_t compatible_length);

}  // namespace simboard

#endif
