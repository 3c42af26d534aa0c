#pragma once

#include "varctl/module/QzDataApp.h"

#include <utility>

namespace varctl::module {

// An object of this library, counted by the module object from its
// construction to its destruction.
template <typename T>
class CModuleObject final : public T {
public:
    template <typename... Args>
    explicit CModuleObject(Args&&... args)
        : T(std::forward<Args>(args)...)
    {
        CQzDataApp::Instance().ObjectCreated();
    }
    ~CModuleObject() override { CQzDataApp::Instance().ObjectDestroyed(); }
};

} // namespace varctl::module
