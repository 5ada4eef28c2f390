// Track Text draws through fontconfig, which loses a few hundred bytes once
// per process while it first parses its configuration; the loss is the
// library's, not ours. LeakSanitizer asks the program for this list.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
