#pragma once

#include "platform/hosting/PropExchange.h"

#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace varctl::binding {

namespace detail {

// A persisted name list "a,b,c,": the names before the first empty one;
// text after the last comma is dropped.
std::vector<std::string> splitNameList(std::string_view list);
// Names, each followed by one comma.
std::string joinNameList(const std::vector<std::string>& names);

// Runs save or load by the exchange's direction; a failure inside becomes the
// exchange's status instead of leaving the function.
template <typename Save, typename Load>
void guardedExchange(platform::hosting::PropExchange& px, Save save, Load load) noexcept
{
    try {
        if (px.isSaving())
            save();
        else
            load();
    } catch (const std::bad_alloc&) {
        px.fail(E_OUTOFMEMORY);
    } catch (...) {
        px.fail(E_FAIL);
    }
}

} // namespace detail

} // namespace varctl::binding
