#pragma once

#include <cstdint>
#include <string>

namespace varctl::binding {

// One binding entry: which engine variable feeds which property (or, in a
// table used without a target control, which event key), with the update
// rate and dead band the engine applies to it.
class CConnection {
public:
    CConnection() = default;
    CConnection(std::string property, std::string variable, std::int32_t updateRate, float deadBand);
    CConnection(const CConnection&) = default;
    CConnection(CConnection&&) noexcept = default;
    CConnection& operator=(const CConnection&) = default;
    CConnection& operator=(CConnection&&) noexcept = default;
    virtual ~CConnection() = default;

    friend bool operator==(const CConnection&, const CConnection&) = default;

    std::string Property;
    std::string Variable;
    std::int32_t UpdateRate = 0; // milliseconds
    float DeadBand = 0.0f;
};

} // namespace varctl::binding
