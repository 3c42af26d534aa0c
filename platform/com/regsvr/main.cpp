// regsvr: registers or unregisters the classes of a library by calling its
// DllRegisterServer or DllUnregisterServer.
#include "platform/com/Activation.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Prints the accepted syntax to stderr and returns 2, so bad arguments exit with a different
// status than a failed registration call, which returns 1.
int usage()
{
    std::fprintf(stderr, "usage: regsvr [/u] [/s] LIBRARY\n"
                         "  /u  unregister instead of register\n"
                         "  /s  silent: print nothing on success\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    // Registration is the default. "/u" or "-u" switches to unregistration, and repeating a flag
    // only sets the same value again.
    auto what = platform::com::Registration::Register;
    bool silent = false;
    std::string library;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        // Options match exactly. Any other two-character argument starting with '/' or '-' is
        // rejected. A second non-option argument also gives usage, so exactly one library name is
        // accepted.
        if (std::strcmp(a, "/u") == 0 || std::strcmp(a, "-u") == 0)
            what = platform::com::Registration::Unregister;
        else if (std::strcmp(a, "/s") == 0 || std::strcmp(a, "-s") == 0)
            silent = true;
        else if (std::strlen(a) == 2 && (a[0] == '/' || a[0] == '-'))
            return usage(); // an option we do not know
        else if (!library.empty())
            return usage();
        else
            library = a;
    }
    if (library.empty())
        return usage();

    std::string error;
    const HRESULT h = platform::com::runLibraryRegistration(library, what, &error);
    const char* verb =
        what == platform::com::Registration::Register ? "DllRegisterServer" : "DllUnregisterServer";
    if (FAILED(h)) {
        const auto text = platform::com::statusText(h);
        // The space and ": " separators are printed only when the status text or the error detail
        // is non-empty. The status text goes out with an explicit length, so it needs no
        // terminator.
        std::fprintf(stderr, "regsvr: %s in %s failed: 0x%08X%s%.*s%s%s\n", verb, library.c_str(),
                     static_cast<unsigned>(h), text.empty() ? "" : " ", static_cast<int>(text.size()),
                     text.data(), error.empty() ? "" : ": ", error.c_str());
        return 1;
    }
    // Silent mode hides only the success line; failures are always reported on stderr.
    if (!silent)
        std::printf("%s in %s succeeded.\n", verb, library.c_str());
    return 0;
}
