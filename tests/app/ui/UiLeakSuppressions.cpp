// Fontconfig keeps its configuration and font cache for the life of the process and Qt never
// calls FcFini, so the leak checker would report the cache of every program that draws text.
// Only that library's allocations are excused.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
