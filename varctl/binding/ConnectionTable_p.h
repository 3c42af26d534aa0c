#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace binding_detail {

// A persisted name list "a,b,c,": the names before the first empty one;
// text after the last comma is dropped.
std::vector<std::string> splitNameList(std::string_view list);
// Names, each followed by one comma.
std::string joinNameList(const std::vector<std::string>& names);

} // namespace binding_detail
