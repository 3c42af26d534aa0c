/*
 * Reads and writes a span of image bytes through Items. Each access first checks that the item
 * lies within the span. Writes go through encode and then apply, so a rejected value changes
 * nothing.
 */
#include "softplc/core/ImageView.h"

#include "softplc/core/ImageCodec_p.h"

namespace softplc::core {

bool ImageView::inside(const Item& item) const noexcept
{
    // The bound is the span's own size, so an Item resolved against a larger layout is refused
    // rather than read past the end.
    return item.valid() && std::size_t{item.imageOffset()} + item.width() <= m_bytes.size();
}

ReadResult ImageView::read(const Item& item) const noexcept
{
    if (!inside(item))
        return {Value{std::uint8_t{0}}, ItemError::UnknownItem};
    return {detail::load(m_bytes.data(), item), ItemError::None};
}

ItemError ImageView::write(const Item& item, const Value& value) noexcept
{
    if (!inside(item))
        return ItemError::UnknownItem;
    detail::Patch patch;
    const ItemError error = detail::encode(item, value, patch);
    if (error != ItemError::None)
        return error;
    detail::apply(m_bytes.data(), patch);
    return ItemError::None;
}

bool ImageView::bit(const Item& item) const noexcept
{
    // The Size::Bit test makes a byte or word item at the same offset read as false instead of as
    // one of its bits.
    if (!inside(item) || item.address().size != Size::Bit)
        return false;
    return (m_bytes[item.imageOffset()] >> item.address().bit) & 1u;
}

void ImageView::setBit(const Item& item, bool on) noexcept
{
    if (!inside(item) || item.address().size != Size::Bit)
        return;
    // setBit skips value conversion and changes only the addressed bit; bit 5 gives mask 0x20.
    const auto mask = static_cast<std::uint8_t>(1u << item.address().bit);
    std::uint8_t& b = m_bytes[item.imageOffset()];
    b = static_cast<std::uint8_t>(on ? (b | mask) : (b & ~mask));
}

} // namespace softplc::core
