/*
 * Turns an exception caught in an engine callback into a status and this thread's error
 * information. Describe rethrows the exception to choose a status and fill a description, and
 * gives any failure without a source the program's file name. TranslateException then builds and
 * installs the error object, and turns its own failures into statuses so that nothing escapes the
 * noexcept boundary.
 */
#include "varctl/link/ExceptionTranslator.h"

#include "varctl/link/LinkExceptions.h"

#include "platform/com/ErrorInfo.h"

#include <filesystem>
#include <new>
#include <string>
#include <system_error>

namespace varctl::link {

namespace {

// Example: an AutomationException with code 5 yields code 0x205 under FACILITY_ITF, that is
// 0x80040205.
constexpr std::uint32_t AutomationCodeBase = 0x200;

std::filesystem::path ApplicationPath()
{
    std::error_code error;
    // Any error reading the link gives an empty path, so the name and the help file come out
    // empty.
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

std::string ApplicationName() { return ApplicationPath().filename().string(); }

// The help file an application has beside its program.
std::string ApplicationHelpFile()
{
    std::filesystem::path path = ApplicationPath();
    if (path.empty())
        return {};
    // Example: a program at dir/tool gives dir/tool.hlp.
    return path.replace_extension(".hlp").string();
}

struct Translation {
    HRESULT status = E_UNEXPECTED;
    platform::com::ErrorDescription description;
};

Translation Describe(const platform::com::Guid& iid, std::exception_ptr error)
{
    Translation t;
    t.description.guid = iid;
    try {
        std::rethrow_exception(error);
    } catch (const AutomationException& e) {
        t.status = MAKE_HRESULT(1, FACILITY_ITF, e.Code() + AutomationCodeBase);
        t.description.description = e.Description();
        t.description.source = e.Source();
        t.description.helpFile = e.HelpFile();
        t.description.helpContext = e.HelpContext();
        if (t.description.helpContext != 0 && t.description.helpFile.empty())
            t.description.helpFile = ApplicationHelpFile();
    } catch (const std::bad_alloc&) {
        t.status = E_OUTOFMEMORY;
        t.description.description = "There was not enough memory to complete the operation.";
    } catch (...) {
        t.status = E_UNEXPECTED;
        t.description.description = "An unexpected internal failure occurred.";
    }
    // This runs after every branch, so memory and unknown failures get the program's name too.
    if (t.description.source.empty())
        t.description.source = ApplicationName();
    return t;
}

} // namespace

HRESULT TranslateException(const platform::com::Guid& iid, std::exception_ptr error) noexcept
{
    try {
        Translation t = Describe(iid, error);
        platform::com::ComPtr<IErrorInfo> info;
        // When the error object cannot be made, this status replaces t.status and no error
        // information is set.
        if (const HRESULT h = platform::com::createErrorInfo(std::move(t.description), info); FAILED(h))
            return h;
        platform::com::setErrorInfo(std::move(info));
        return t.status;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

} // namespace varctl::link
