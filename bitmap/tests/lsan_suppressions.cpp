// fontconfig 2.14 loses a few hundred bytes while parsing its configuration
// the first time a font is matched; the loss is the library's, once per
// process, and not ours to free. LeakSanitizer asks the program for this list.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
