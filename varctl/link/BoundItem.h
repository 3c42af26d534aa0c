#pragma once

#include <cstdint>
#include <string>

namespace varctl::link {

// Names one subscribed item: a link hands one record per binding to its
// owner after each Subscribe, so that later messages can say which control,
// property and variable a handle belongs to.
class CBoundItem {
public:
    friend bool operator==(const CBoundItem&, const CBoundItem&) = default;

    std::string Property;
    std::string Variable;
    std::string ControlName;
    std::int32_t ClientHandle = 0;
    std::int32_t ServerHandle = 0;
};

} // namespace varctl::link
