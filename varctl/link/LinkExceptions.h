#pragma once

#include "platform/com/HResult.h"

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

namespace varctl::link {

// Failures raised inside the links and the code they call, turned into
// statuses before they reach an interface. A memory failure is
// std::bad_alloc; anything else derived from LinkException is an "other"
// failure of our own layer.
class LinkException : public std::exception {
public:
    const char* what() const noexcept override { return "link failure"; }
};

// A failed platform call, carrying its status.
class OleException : public LinkException {
public:
    explicit OleException(HRESULT status) noexcept
        : m_status(status)
    {}
    HRESULT Status() const noexcept { return m_status; }
    const char* what() const noexcept override { return "platform call failed"; }

private:
    HRESULT m_status;
};

// A failure that an automation member describes to its caller.
class AutomationException : public LinkException {
public:
    AutomationException(std::uint16_t code, std::string description, std::string source = {},
                        std::string helpFile = {}, std::uint32_t helpContext = 0)
        : m_code(code)
        , m_description(std::move(description))
        , m_source(std::move(source))
        , m_helpFile(std::move(helpFile))
        , m_helpContext(helpContext)
    {}
    std::uint16_t Code() const noexcept { return m_code; }
    const std::string& Description() const noexcept { return m_description; }
    const std::string& Source() const noexcept { return m_source; }
    const std::string& HelpFile() const noexcept { return m_helpFile; }
    std::uint32_t HelpContext() const noexcept { return m_helpContext; }
    const char* what() const noexcept override { return m_description.c_str(); }

private:
    std::uint16_t m_code;
    std::string m_description;
    std::string m_source;
    std::string m_helpFile;
    std::uint32_t m_helpContext;
};

// A failed engine call of the newer link, carrying the engine's status.
class EngineCallError : public std::exception {
public:
    explicit EngineCallError(HRESULT status) noexcept
        : m_status(status)
    {}
    HRESULT Status() const noexcept { return m_status; }
    const char* what() const noexcept override { return "engine call failed"; }

private:
    HRESULT m_status;
};

// Raises EngineCallError for a failure status.
inline void CheckCall(HRESULT status)
{
    if (FAILED(status))
        throw EngineCallError(status);
}

} // namespace varctl::link
