#pragma once

#include "softplc/core/Address.h"
#include "softplc/core/AddressParser.h"
#include "softplc/core/ItemError.h"
#include "softplc/core/Value.h"

#include <cstdint>

namespace softplc::core {

class ImageLayout;

// An address resolved against one engine's image: parse once, read many.
// A default-constructed Item is invalid and reads and writes as UnknownItem.
class Item {
public:
    Item() = default;

    [[nodiscard]] bool valid() const noexcept { return m_valid; }
    [[nodiscard]] const Address& address() const noexcept { return m_address; }
    [[nodiscard]] ValueType type() const noexcept { return m_address.type; }
    [[nodiscard]] Area area() const noexcept { return m_address.area; }
    // Offset of the item's first byte in the engine's flat image.
    [[nodiscard]] std::uint32_t imageOffset() const noexcept { return m_offset; }
    [[nodiscard]] unsigned width() const noexcept { return m_address.width(); }

private:
    friend class ImageLayout;
    Item(const Address& address, std::uint32_t offset) noexcept
        : m_address(address)
        , m_offset(offset)
        , m_valid(true)
    {}

    Address m_address;
    std::uint32_t m_offset = 0;
    bool m_valid = false;
};

struct ItemResult {
    Item item;
    AddressError error = AddressError::None;
    [[nodiscard]] bool ok() const noexcept { return error == AddressError::None; }
};

struct ReadResult {
    Value value;
    ItemError error = ItemError::None;
    [[nodiscard]] bool ok() const noexcept { return error == ItemError::None; }
};

} // namespace softplc::core
