#pragma once

#include "platform/com/Guid.h"
#include "platform/com/HResult.h"
#include "platform/com/Variant.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace platform::hosting {

// One object of a form as the form file keeps it.
struct FormRecord {
    enum class Kind : std::uint8_t {
        Control = 1, // made by class
        Widget = 2,  // a Qt widget
    };

    Kind kind = Kind::Widget;
    QString name;
    std::optional<std::int32_t> index;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    platform::com::Guid clsid; // Kind::Control
    QString className;         // Kind::Widget
    // The control's persisted stream, or the widget's properties
    // (FormFile::writeProperties).
    std::vector<std::uint8_t> data;
};

// A widget's stored properties, by name, in order.
using WidgetProperties = std::vector<std::pair<std::string, platform::com::Variant>>;

// The form file format (docs/form-format.md): the bytes a form is kept in,
// apart from how the form makes its objects. Reading hands over one record
// or property at a time, so that the first fault met, of the file or of an
// object made from it, is the one reported.
class FormFile {
public:
    using RecordHandler = std::function<HRESULT(const FormRecord& record)>;
    using PropertyHandler =
        std::function<HRESULT(const std::string& name, const platform::com::Variant& value)>;

    FormFile() = delete;

    [[nodiscard]] static std::vector<std::uint8_t> write(std::span<const FormRecord> records);
    // Calls `handler` for each record in file order and stops at its first
    // failure. STG_E_READFAULT when the data ends early, STG_E_DOCFILECORRUPT
    // for another magic or version, an unknown kind, an empty name, a
    // negative size or bytes after the last record.
    [[nodiscard]] static HRESULT read(std::span<const std::uint8_t> data, const RecordHandler& handler);

    // A widget record's data. Fails for a value that cannot be stored.
    [[nodiscard]] static HRESULT writeProperties(const WidgetProperties& properties,
                                                 std::vector<std::uint8_t>& data);
    // Calls `handler` for each property in order and stops at its first
    // failure; faults as read().
    [[nodiscard]] static HRESULT readProperties(std::span<const std::uint8_t> data,
                                                const PropertyHandler& handler);

    // Replaces the file at `path` as a whole, or leaves it as it was.
    [[nodiscard]] static HRESULT writeFile(const QString& path, std::span<const std::uint8_t> data);
    // ERROR_FILE_NOT_FOUND, E_ACCESSDENIED, or STG_E_DOCFILECORRUPT for a
    // file too large to be a form.
    [[nodiscard]] static HRESULT readFile(const QString& path, QByteArray& data);
};

} // namespace platform::hosting
