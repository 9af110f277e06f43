// libvips (behind the cover images) synchronises its worker threads through
// GLib, whose futex-based locks ThreadSanitizer cannot see; every access that
// those locks order then looks like a race. Reports whose stacks run through
// these libraries are silenced for this test program; races in our own code
// still fail it.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
  return "race:libvips.so\n"
         "race:libglib-2.0.so\n"
         "race:libgobject-2.0.so\n"
         "race:libpng16.so\n"
         "race:libjpeg.so\n";
}
#endif
