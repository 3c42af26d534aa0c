/*
 * Lays the areas of one engine's flat image end to end and resolves addresses to Items. The
 * constructor hands out consecutive byte ranges in a fixed order: I, PI, Q, PQ, M, then each data
 * block in configured order. resolve checks an address against its area's range and returns an
 * Item carrying the absolute image offset.
 */
#include "softplc/core/ImageLayout.h"

namespace softplc::core {

ImageLayout::ImageLayout(const EngineConfig& config)
    : m_config(config.normalized())
{
    std::uint32_t next = 0;
    const auto place = [&next](std::uint32_t bytes) {
        const Range r{next, bytes};
        next += bytes;
        return r;
    };
    m_areas[static_cast<std::size_t>(Area::Input)] = place(m_config.inputBytes);
    m_areas[static_cast<std::size_t>(Area::PeripheralInput)] = place(m_config.peripheralInputBytes);
    m_outputStart = next;
    m_areas[static_cast<std::size_t>(Area::Output)] = place(m_config.outputBytes);
    m_areas[static_cast<std::size_t>(Area::PeripheralOutput)] = place(m_config.peripheralOutputBytes);
    m_areas[static_cast<std::size_t>(Area::Memory)] = place(m_config.memoryBytes);
    m_dataBlocks.reserve(m_config.dataBlocks.size());
    for (const auto bytes : m_config.dataBlocks)
        m_dataBlocks.push_back(place(bytes));
    m_total = next;
}

ImageLayout::Range ImageLayout::range(Area area, std::uint16_t dataBlock) const noexcept
{
    if (area != Area::DataBlock)
        return m_areas[static_cast<std::size_t>(area)];
    // Data blocks are numbered from 1; block 0 or a number above the configured count yields an
    // empty range, which resolve rejects as DoesNotExist.
    if (dataBlock == 0 || dataBlock > m_dataBlocks.size())
        return {};
    return m_dataBlocks[dataBlock - 1];
}

std::uint32_t ImageLayout::areaBytes(Area area, std::uint16_t dataBlock) const noexcept
{
    return range(area, dataBlock).bytes;
}

ItemResult ImageLayout::resolve(std::string_view name) const noexcept
{
    const ParseResult parsed = AddressParser::parse(name);
    if (!parsed.ok())
        return {Item{}, parsed.error};
    return resolve(parsed.address);
}

ItemResult ImageLayout::resolve(const Address& address) const noexcept
{
    // Addresses built by hand get the checks the parser would have made.
    const bool bitType = address.type == ValueType::Bit || address.type == ValueType::Bool;
    // A bit size must pair with Bit or Bool, and every other size with a type as wide as that
    // size's default type.
    if ((address.size == Size::Bit) != bitType ||
        byteWidth(address.type) != byteWidth(defaultType(address.size)))
        return {Item{}, AddressError::TypeMismatch};
    if (address.bit > 7)
        return {Item{}, AddressError::BitOutOfRange};
    if (address.size != Size::Bit && address.bit != 0)
        return {Item{}, AddressError::BitNotAllowed};
    const Range r = range(address.area, address.dataBlock);
    // The sum is taken in 64 bits so a huge offset cannot wrap past the check; a 2-byte item at
    // offset 9 in a 10-byte area needs 11 bytes and fails.
    if (std::uint64_t{address.offset} + address.width() > r.bytes)
        return {Item{}, AddressError::DoesNotExist};
    return {Item{address, r.base + address.offset}, AddressError::None};
}

} // namespace softplc::core
