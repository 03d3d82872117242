// ThreadSanitizer sees only the code it instrumented. Debian's compiled cpp-httplib is not: when one of
// its function-local statics (the table of request methods, say) is first built by one server thread
// and read by another, the guard that orders the two is an atomic load inside the library, invisible to
// the sanitizer, which then reports the library's own memcpy and memcmp calls as a race. Those calls are
// left out of the reports; accesses in our code, handlers included, are still checked in full.
//
// Qt is not instrumented either, and orders its threads with futexes and atomics the sanitizer cannot
// see: its own memory operations (freeing an event it delivered, destroying a wait condition) are left
// out the same way. What our code hands between threads goes through our own mutexes (see
// ui::TaskRunner), so it stays checked. GLib, under Qt's event dispatcher, is left out for the same
// reason: its worker thread frees what another of its threads wrote, ordered by GLib's own locks.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libcpp-httplib.so\n"
           "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libQt6Gui.so.6\n"
           "called_from_lib:libQt6Widgets.so.6\n"
           "called_from_lib:libQt6Test.so.6\n"
           "called_from_lib:libglib-2.0.so.0\n";
}
#endif
