// The form file format on its own: the exact bytes of a record, records and
// widget properties read back as written, the faults of damaged data, a
// handler's failure stopping the read, and whole files.

#include "platform/hosting/FormFile.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using platform::hosting::FormFile;
using platform::hosting::FormRecord;
using platform::hosting::WidgetProperties;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Every field of this class id has distinct bytes, so the expected bytes below reveal the order
// and byte order of each field.
constexpr platform::com::Guid kClass = platform::com::makeGuid("{01020304-0506-0708-090A-0B0C0D0E0F10}");

// Fields in order: kind, name, index, x, y, width, height, class, Qt class, data.
FormRecord control()
{
    // Covers a negative coordinate, an index and two bytes of data; a control's Qt class name is
    // empty.
    return {FormRecord::Kind::Control, "Data", 2, 1, -2, 30, 40, kClass, {}, {0xAA, 0xBB}};
}

FormRecord widget()
{
    // A widget has no index and no class id, only its Qt class name and empty data.
    return {FormRecord::Kind::Widget, "Spin", std::nullopt, 0, 0, 5, 6, {}, "QSpinBox", {}};
}

std::vector<FormRecord> readAll(const Bytes& data, HRESULT& status)
{
    std::vector<FormRecord> out;
    // The handler receives each record as it is read and returns a status; S_OK lets the read go
    // on.
    status = FormFile::read(data, [&](const FormRecord& r) {
        out.push_back(r);
        return S_OK;
    });
    return out;
}

void expectSame(const FormRecord& a, const FormRecord& b)
{
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.index, b.index);
    EXPECT_EQ((std::vector{a.x, a.y, a.width, a.height}), (std::vector{b.x, b.y, b.width, b.height}));
    EXPECT_TRUE(a.clsid == b.clsid);
    EXPECT_EQ(a.className, b.className);
    EXPECT_EQ(a.data, b.data);
}

TEST(FormFile, writesTheDocumentedBytes)
{
    // Integers are little-endian: x of 1 is 1,0,0,0, y of -2 is 0xFE,0xFF,0xFF,0xFF, and the
    // class's data1 0x01020304 is 4,3,2,1; the name here is a one-byte length followed by its
    // characters.
    const Bytes expected = {
        'F', 'O', 'R', 'M', 1,    0,    1,    0,    0, 0, // magic, version, one record
        1,                                                // a control
        4,   'D', 'a', 't', 'a',                          // name
        1,   2,   0,   0,   0,                            // has index, index
        1,   0,   0,   0,   0xFE, 0xFF, 0xFF, 0xFF,       // x, y
        30,  0,   0,   0,   40,   0,    0,    0,          // width, height
        4,   3,   2,   1,   6,    5,    8,    7,          // class: data1, data2, data3
        9,   10,  11,  12,  13,   14,   15,   16,         // data4
        2,   0,   0,   0,   0xAA, 0xBB,                   // data length, data
    };
    const FormRecord one[] = {control()};
    EXPECT_EQ(FormFile::write(one), expected);
}

TEST(FormFile, readsBackWhatItWrote)
{
    const FormRecord records[] = {control(), widget()};
    HRESULT status = E_FAIL;
    const std::vector<FormRecord> back = readAll(FormFile::write(records), status);
    ASSERT_EQ(status, S_OK);
    ASSERT_EQ(back.size(), 2u);
    expectSame(back[0], records[0]);
    expectSame(back[1], records[1]);
    // Writing the records read back gives the original bytes again, so reading loses nothing that
    // writing stored.
    EXPECT_EQ(FormFile::write(back), FormFile::write(records)) << "the same bytes again";
}

TEST(FormFile, damagedDataGivesItsStatus)
{
    const FormRecord one[] = {widget()};
    const Bytes good = FormFile::write(one);
    // Copies the good bytes with one byte replaced, so each case damages exactly one field.
    const auto changed = [&](std::size_t at, std::uint8_t value) {
        Bytes b = good;
        b[at] = value;
        return b;
    };
    FormRecord unnamed = widget();
    unnamed.name.clear();
    FormRecord negative = widget();
    negative.height = -1;
    Bytes trailing = good;
    trailing.push_back(0);

    struct Case {
        const char* what;
        Bytes data;
        HRESULT status;
        // Records are handed over as they are read; trailing bytes are found
        // only after the last one, and the caller then drops what it took.
        std::size_t handedOver = 0;
    };
    // The header holds the magic at bytes 0 to 3, the version at 4 and 5, and the record count at
    // 6 to 9, so writing 1 at byte 7 makes the count 257 with one record present; byte 10 is the
    // kind, where 3 is not a valid kind.
    const Case cases[] = {
        {"empty", {}, STG_E_READFAULT},
        {"other magic", changed(0, 'X'), STG_E_DOCFILECORRUPT},
        {"other version", changed(4, 2), STG_E_DOCFILECORRUPT},
        {"count beyond the data", changed(7, 1), STG_E_READFAULT},
        {"unknown kind", changed(10, 3), STG_E_DOCFILECORRUPT},
        {"truncated", Bytes(good.begin(), good.end() - 1), STG_E_READFAULT},
        {"empty name", FormFile::write(std::vector{unnamed}), STG_E_DOCFILECORRUPT},
        {"negative size", FormFile::write(std::vector{negative}), STG_E_DOCFILECORRUPT},
        {"trailing byte", trailing, STG_E_DOCFILECORRUPT, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HRESULT status = S_OK;
        // Apart from the trailing byte, every case fails before any record reaches the handler.
        EXPECT_EQ(readAll(c.data, status).size(), c.handedOver);
        EXPECT_EQ(status, c.status);
    }
}

TEST(FormFile, theHandlersFailureEndsTheRead)
{
    // The second record is cut short: the first record's failure comes first.
    const FormRecord records[] = {control(), widget()};
    Bytes data = FormFile::write(records);
    // Dropping one byte cuts the second record short, but the handler fails on the first, so its
    // status wins over the read fault.
    data.pop_back();
    int calls = 0;
    EXPECT_EQ(FormFile::read(data,
                             [&](const FormRecord&) {
                                 ++calls;
                                 return REGDB_E_CLASSNOTREG;
                             }),
              REGDB_E_CLASSNOTREG);
    // A single call shows the read stopped at the handler's failure.
    EXPECT_EQ(calls, 1);
}

TEST(FormFile, widgetPropertiesRoundTripAndFailInOrder)
{
    const WidgetProperties written = {{"value", platform::com::Variant(std::int32_t{7})},
                                      {"text", platform::com::Variant("seven")}};
    Bytes data;
    ASSERT_EQ(FormFile::writeProperties(written, data), S_OK);
    WidgetProperties read;
    ASSERT_EQ(FormFile::readProperties(data,
                                       [&](const std::string& name, const platform::com::Variant& value) {
                                           read.emplace_back(name, value);
                                           return S_OK;
                                       }),
              S_OK);
    EXPECT_EQ(read, written);

    // A trailing byte is corruption once every property has read cleanly; when the handler fails
    // on the first property, that failure is returned instead.
    data.push_back(0);
    EXPECT_EQ(FormFile::readProperties(
                  data, [](const std::string&, const platform::com::Variant&) { return S_OK; }),
              STG_E_DOCFILECORRUPT);
    int calls = 0;
    EXPECT_EQ(FormFile::readProperties(data,
                                       [&](const std::string&, const platform::com::Variant&) {
                                           ++calls;
                                           return DISP_E_UNKNOWNNAME;
                                       }),
              DISP_E_UNKNOWNNAME);
    EXPECT_EQ(calls, 1);

    // A one-byte buffer that must stay as it is when an object value cannot be written.
    Bytes unchanged = {1};
    const WidgetProperties object = {{"parent", platform::com::Variant::fromUnknown(nullptr)}};
    // An interface value, here a null one, cannot be written; the call fails and the buffer keeps
    // its single byte.
    EXPECT_TRUE(FAILED(FormFile::writeProperties(object, unchanged)));
    EXPECT_EQ(unchanged, Bytes{1}) << "nothing written on failure";
}

TEST(FormFile, wholeFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("form.frm");
    QByteArray bytes;
    // Reading a missing file gives the Win32 file-not-found code wrapped as an HRESULT.
    EXPECT_EQ(FormFile::readFile(path, bytes), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));

    // writeFile and readFile move raw bytes; these four bytes are not a complete form and are
    // never checked as one.
    const Bytes data = {'F', 'O', 'R', 'M'};
    ASSERT_EQ(FormFile::writeFile(path, data), S_OK);
    ASSERT_EQ(FormFile::readFile(path, bytes), S_OK);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), data);

    // A path under missing directories reports E_ACCESSDENIED, so writeFile does not create the
    // directories.
    EXPECT_EQ(FormFile::writeFile(dir.filePath("no/such/dir/form.frm"), data), E_ACCESSDENIED);
}

} // namespace
