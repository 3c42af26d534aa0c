/*
 * Builds one binding entry, moving in the property and variable names and storing the update rate
 * and dead band.
 */
#include "varctl/binding/Connection.h"

#include <utility>

namespace varctl::binding {

CConnection::CConnection(std::string property, std::string variable, std::int32_t updateRate, float deadBand)
    : Property(std::move(property))
    , Variable(std::move(variable))
    , UpdateRate(updateRate)
    , DeadBand(deadBand)
{}

} // namespace varctl::binding
