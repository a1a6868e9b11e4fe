// The sanitizers' build of the test programs: ASan leaves SIGSEGV to the
// board, whose trap handler plays the block's accesses and passes every
// other fault on to the default action, as in the normal build (ASan's own
// handler would report it and exit 1 instead).
extern "C" const char *__asan_default_options() { return "handle_segv=0"; }
