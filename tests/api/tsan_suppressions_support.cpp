// libvips (behind the cover images) synchronises its worker threads through
// GLib, whose futex-based locks ThreadSanitizer cannot see; every access that
// those locks order then looks like a race, reported from libvips, libpng,
// zlib or libjpeg. Accesses made inside such uninstrumented system libraries
// are ignored for this test program; races in our own code still fail it.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }

extern "C" const char* __tsan_default_suppressions() {
  return "race:libvips.so\n"
         "race:libglib-2.0.so\n"
         "race:libgobject-2.0.so\n";
}
#endif
