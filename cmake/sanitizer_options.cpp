// The sanitizer build's settings, compiled into each of its executables, so that ctest, the
// programs the tests start and a run by hand all get them. ASAN_OPTIONS, LSAN_OPTIONS and
// UBSAN_OPTIONS in the environment still override them.
//
// The stacks of allocations are unwound in full: the fast unwinder stops in the first library
// built without frame pointers, and the suppressions match functions further down.

extern "C" {

__attribute__((used, visibility("default"))) const char* __asan_default_options() {
  return "detect_leaks=1:check_initialization_order=1:strict_init_order=1:fast_unwind_on_malloc=0";
}

__attribute__((used, visibility("default"))) const char* __lsan_default_options() {
  return "suppressions=" VIZOR_LSAN_SUPPRESSIONS ":print_suppressions=0";
}

__attribute__((used, visibility("default"))) const char* __ubsan_default_options() {
  return "print_stacktrace=1:halt_on_error=1";
}

}  // extern "C"
