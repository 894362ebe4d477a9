// Fontconfig keeps its configuration and font cache for the life of the process and Qt never
// calls FcFini; on the xcb platform Qt's accessibility and theme code also keep libdbus's
// connection data until exit. Only those two libraries' allocations are excused.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }
