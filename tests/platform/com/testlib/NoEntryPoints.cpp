// A library that exports none of the module entry points.
extern "C" int notAnEntryPoint() { return 42; }
