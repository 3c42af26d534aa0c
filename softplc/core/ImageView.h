#pragma once

#include "softplc/core/ImageLayout.h"
#include "softplc/core/Item.h"

#include <cstdint>
#include <span>

namespace softplc::core {

// A program's access to the working image during one scan. No locks and no
// write rights: the program owns the working image while it runs.
class ImageView {
public:
    ImageView(const ImageLayout& layout, std::span<std::uint8_t> bytes) noexcept
        : m_layout(layout)
        , m_bytes(bytes)
    {}

    [[nodiscard]] const ImageLayout& layout() const noexcept { return m_layout; }

    [[nodiscard]] ReadResult read(const Item& item) const noexcept;
    // Converts like Engine::write; a failed conversion leaves the image untouched.
    [[nodiscard]] ItemError write(const Item& item, const Value& value) noexcept;

    // Shortcuts for bit items (false / no effect for anything else).
    [[nodiscard]] bool bit(const Item& item) const noexcept;
    void setBit(const Item& item, bool on) noexcept;

private:
    [[nodiscard]] bool inside(const Item& item) const noexcept;

    const ImageLayout& m_layout;
    std::span<std::uint8_t> m_bytes;
};

} // namespace softplc::core
