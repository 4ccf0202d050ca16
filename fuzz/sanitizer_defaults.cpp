// Default sanitizer options of every executable in a DDNS_SANITIZE build.
//
// The tests start the real binary with a scrubbed environment, so ASAN_OPTIONS
// and UBSAN_OPTIONS never reach it. These defaults make any report fatal there
// too (the process aborts), and AddressSanitizer and LeakSanitizer reports of
// any process also go to a file under the build directory
// (DDNS_SANITIZER_LOG.<pid>), where scripts/sanitize.sh looks for them after the
// test run. UndefinedBehaviorSanitizer takes no report file next to
// AddressSanitizer: its reports stay on standard error, and the abort is what
// the test sees. Options given in the environment still apply on top.

#ifndef DDNS_SANITIZER_LOG
#error "DDNS_SANITIZER_LOG must name the report file prefix"
#endif

extern "C" const char* __asan_default_options() {
  return "detect_leaks=1:abort_on_error=1:log_path=" DDNS_SANITIZER_LOG;
}

extern "C" const char* __ubsan_default_options() {
  return "print_stacktrace=1:halt_on_error=1:abort_on_error=1";
}
