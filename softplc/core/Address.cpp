/*
 * Builds the canonical text of an address. It writes an area or data-block prefix, then the size
 * letter, the byte offset, a bit index for bits, and a type suffix only for types that are not
 * plain sizes.
 */
#include "softplc/core/Address.h"

namespace softplc::core {

namespace {

const char* areaPrefix(Area area)
{
    switch (area) {
    case Area::Input:
        return "I";
    case Area::Output:
        return "Q";
    case Area::Memory:
        return "M";
    case Area::PeripheralInput:
        return "PI";
    case Area::PeripheralOutput:
        return "PQ";
    case Area::DataBlock:
        return "DB";
    }
    return "?";
}

char sizeLetter(Size size)
{
    switch (size) {
    case Size::Bit:
        return 'X';
    case Size::Byte:
        return 'B';
    case Size::Word:
        return 'W';
    case Size::DWord:
        return 'D';
    }
    return '?';
}

const char* typeSuffix(ValueType type)
{
    switch (type) {
    case ValueType::Bool:
        return ":BOOL";
    case ValueType::UWord:
        return ":WORD";
    case ValueType::Int:
        return ":INT";
    case ValueType::UDWord:
        return ":DWORD";
    case ValueType::DInt:
        return ":DINT";
    case ValueType::Real:
        return ":REAL";
    // The plain size types get no suffix, which keeps "MW20" free of a ":WORD" that would turn it
    // into the unsigned type on reparsing.
    case ValueType::Bit:
    case ValueType::Byte:
    case ValueType::Word:
    case ValueType::DWord:
        return "";
    }
    return "";
}

} // namespace

std::string Address::toString() const
{
    std::string s;
    if (area == Area::DataBlock) {
        // Data blocks always spell out their size, so byte 4 of DB1 gives "DB1.DBB4" and bit 0 of
        // that byte gives "DB1.DBX4.0".
        s = "DB" + std::to_string(dataBlock) + ".DB";
        s += sizeLetter(size);
    } else {
        s = areaPrefix(area);
        // Outside data blocks a bit carries no X letter, so input bit 3 of byte 0 prints as "I0.3"
        // and not "IX0.3".
        if (size != Size::Bit)
            s += sizeLetter(size);
    }
    s += std::to_string(offset);
    if (size == Size::Bit)
        s += "." + std::to_string(bit);
    s += typeSuffix(type);
    return s;
}

} // namespace softplc::core
