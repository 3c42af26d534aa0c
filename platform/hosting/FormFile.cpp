/*
 * Turns a form's records into bytes and back, and moves those bytes to and from disk. A form file
 * is a header (magic, version, record count) followed by that many records. Each record carries
 * its kind, name, optional index, geometry, class and a length-prefixed blob, and the read*
 * helpers consume them in exactly the order writeRecord emits them. A widget record's blob is
 * itself a count followed by name and variant pairs, written and read by writeProperties and
 * readProperties. Reading is streaming: each record or property is handed to the caller's handler
 * before the next one is parsed.
 */
#include "platform/hosting/FormFile.h"

#include "platform/hosting/StreamReader.h"
#include "platform/hosting/StreamWriter.h"

#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <iterator>

namespace platform::hosting {

namespace {

constexpr std::uint8_t magic[4] = {'F', 'O', 'R', 'M'};
constexpr std::uint16_t formatVersion = 1;
// 256 << 20 bytes, that is 256 MiB; readFile rejects anything larger before reading it into
// memory.
constexpr qint64 maxFileSize = qint64(256) << 20;

void writeGuid(StreamWriter& w, const platform::com::Guid& g)
{
    w.writeU32(g.data1);
    w.writeU16(g.data2);
    w.writeU16(g.data3);
    w.writeBytes(g.data4);
}

// Parses into a local and assigns `g` only after all four parts are read, so a truncated GUID
// leaves the caller's value untouched. The last part is the 8 bytes of data4.
HRESULT readGuid(StreamReader& r, platform::com::Guid& g)
{
    platform::com::Guid v;
    std::vector<std::uint8_t> tail;
    if (HRESULT h = r.readU32(v.data1); FAILED(h))
        return h;
    if (HRESULT h = r.readU16(v.data2); FAILED(h))
        return h;
    if (HRESULT h = r.readU16(v.data3); FAILED(h))
        return h;
    if (HRESULT h = r.readBytes(8, tail); FAILED(h))
        return h;
    std::copy(tail.begin(), tail.end(), v.data4.begin());
    g = v;
    return S_OK;
}

// Field order here is the format; readRecord must consume the fields in the same order. The index
// is a presence flag plus, only when set, an i32. Controls store a GUID where widgets store a
// class name.
void writeRecord(const FormRecord& record, StreamWriter& writer)
{
    writer.writeU8(static_cast<std::uint8_t>(record.kind));
    writer.writeString(record.name.toStdString());
    writer.writeBool(record.index.has_value());
    if (record.index)
        writer.writeI32(*record.index);
    for (std::int32_t v : {record.x, record.y, record.width, record.height})
        writer.writeI32(v);
    if (record.kind == FormRecord::Kind::Control)
        writeGuid(writer, record.clsid);
    else
        writer.writeString(record.className.toStdString());
    writer.writeU32(static_cast<std::uint32_t>(record.data.size()));
    writer.writeBytes(record.data);
}

HRESULT readKind(StreamReader& reader, FormRecord::Kind& kind)
{
    std::uint8_t value = 0;
    if (HRESULT h = reader.readU8(value); FAILED(h))
        return h;
    // The byte is cast before it is checked, so any value other than 1 or 2 is reported as
    // STG_E_DOCFILECORRUPT.
    kind = static_cast<FormRecord::Kind>(value);
    const bool known = kind == FormRecord::Kind::Control || kind == FormRecord::Kind::Widget;
    return known ? S_OK : STG_E_DOCFILECORRUPT;
}

HRESULT readIndex(StreamReader& reader, std::optional<std::int32_t>& index)
{
    bool hasIndex = false;
    if (HRESULT h = reader.readBool(hasIndex); FAILED(h))
        return h;
    // Without the flag the optional is left as it was; callers pass a fresh record, so it stays
    // empty.
    if (!hasIndex)
        return S_OK;
    std::int32_t value = 0;
    if (HRESULT h = reader.readI32(value); FAILED(h))
        return h;
    index = value;
    return S_OK;
}

HRESULT readClass(StreamReader& reader, FormRecord& record)
{
    if (record.kind == FormRecord::Kind::Control)
        return readGuid(reader, record.clsid);
    std::string className;
    if (HRESULT h = reader.readString(className); FAILED(h))
        return h;
    record.className = QString::fromStdString(className);
    return S_OK;
}

HRESULT readRecord(StreamReader& reader, FormRecord& record)
{
    if (HRESULT h = readKind(reader, record.kind); FAILED(h))
        return h;
    std::string name;
    if (HRESULT h = reader.readString(name); FAILED(h))
        return h;
    record.name = QString::fromStdString(name);
    if (HRESULT h = readIndex(reader, record.index); FAILED(h))
        return h;
    for (std::int32_t* v : {&record.x, &record.y, &record.width, &record.height}) {
        if (HRESULT h = reader.readI32(*v); FAILED(h))
            return h;
    }
    if (HRESULT h = readClass(reader, record); FAILED(h))
        return h;
    std::uint32_t length = 0;
    if (HRESULT h = reader.readU32(length); FAILED(h))
        return h;
    if (HRESULT h = reader.readBytes(length, record.data); FAILED(h))
        return h;
    // These checks run only after the whole record has been consumed, so a record cut off mid-way
    // reports the reader's fault (STG_E_READFAULT) even if its name is also empty.
    if (record.name.isEmpty() || record.width < 0 || record.height < 0)
        return STG_E_DOCFILECORRUPT;
    return S_OK;
}

HRESULT readHeader(StreamReader& reader, std::uint32_t& count)
{
    std::vector<std::uint8_t> head;
    if (HRESULT h = reader.readBytes(sizeof(magic), head); FAILED(h))
        return h;
    if (!std::equal(head.begin(), head.end(), std::begin(magic)))
        return STG_E_DOCFILECORRUPT;
    std::uint16_t version = 0;
    if (HRESULT h = reader.readU16(version); FAILED(h))
        return h;
    if (version != formatVersion)
        return STG_E_DOCFILECORRUPT;
    if (HRESULT h = reader.readU32(count); FAILED(h))
        return h;
    // Every record takes more than a byte.
    return count > reader.remaining() ? STG_E_READFAULT : S_OK;
}

} // namespace

std::vector<std::uint8_t> FormFile::write(std::span<const FormRecord> records)
{
    StreamWriter writer;
    writer.writeBytes(magic);
    writer.writeU16(formatVersion);
    writer.writeU32(static_cast<std::uint32_t>(records.size()));
    for (const FormRecord& record : records)
        writeRecord(record, writer);
    return writer.take();
}

HRESULT FormFile::read(std::span<const std::uint8_t> data, const RecordHandler& handler)
{
    StreamReader reader(data);
    std::uint32_t count = 0;
    if (HRESULT h = readHeader(reader, count); FAILED(h))
        return h;
    // The handler sees record i before record i+1 is parsed. A handler failure on record 2 is
    // therefore reported even if record 3 is damaged.
    for (std::uint32_t i = 0; i < count; ++i) {
        FormRecord record;
        if (HRESULT h = readRecord(reader, record); FAILED(h))
            return h;
        if (HRESULT h = handler(record); FAILED(h))
            return h;
    }
    // Trailing bytes are detected only after every handler has run, so the caller may already have
    // built all the objects when this fails.
    return reader.atEnd() ? S_OK : STG_E_DOCFILECORRUPT;
}

HRESULT FormFile::writeProperties(const WidgetProperties& properties, std::vector<std::uint8_t>& data)
{
    StreamWriter writer;
    writer.writeU32(static_cast<std::uint32_t>(properties.size()));
    for (const auto& [name, value] : properties) {
        writer.writeString(name);
        if (HRESULT h = writer.writeVariant(value); FAILED(h))
            return h;
    }
    // `data` is assigned only on success; when a variant cannot be stored, the caller's buffer
    // keeps its old contents.
    data = writer.take();
    return S_OK;
}

HRESULT FormFile::readProperties(std::span<const std::uint8_t> data, const PropertyHandler& handler)
{
    StreamReader reader(data);
    std::uint32_t count = 0;
    if (HRESULT h = reader.readU32(count); FAILED(h))
        return h;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string name;
        platform::com::Variant value;
        if (HRESULT h = reader.readString(name); FAILED(h))
            return h;
        if (HRESULT h = reader.readVariant(value); FAILED(h))
            return h;
        if (HRESULT h = handler(name, value); FAILED(h))
            return h;
    }
    return reader.atEnd() ? S_OK : STG_E_DOCFILECORRUPT;
}

HRESULT FormFile::writeFile(const QString& path, std::span<const std::uint8_t> data)
{
    // QSaveFile writes to a temporary file and replaces `path` only on commit(); an early return
    // lets its destructor discard the temporary, so the old file survives.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return E_ACCESSDENIED;
    if (file.write(reinterpret_cast<const char*>(data.data()), static_cast<qint64>(data.size())) !=
        static_cast<qint64>(data.size()))
        return HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
    return file.commit() ? S_OK : HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
}

HRESULT FormFile::readFile(const QString& path, QByteArray& data)
{
    QFile file(path);
    // Existence is checked separately so that a missing file is told apart from one that exists
    // but cannot be opened.
    if (!file.exists())
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    if (!file.open(QIODevice::ReadOnly))
        return E_ACCESSDENIED;
    // The size is checked before readAll() so an oversized file is never loaded.
    if (file.size() > maxFileSize)
        return STG_E_DOCFILECORRUPT;
    data = file.readAll();
    return S_OK;
}

} // namespace platform::hosting
