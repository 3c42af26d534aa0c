// Writes one valid stream per message kind as the fuzzer's starting corpus.
#include "softplc/protocol/Messages.h"
#include "softplc/protocol/MethodTable.h"

#include "platform/com/SafeArray.h"

#include <cstdio>
#include <string>

using namespace softplc::protocol;
using platform::com::SafeArray;
using platform::com::Variant;

namespace {

// Each seed starts with the byte the fuzzer uses to choose its read size, computed as (byte % 32)
// + 1. So 7 cuts the stream into reads of 8 bytes. The encoded stream follows that byte.
bool writeSeed(const std::string& dir, const char* name, const std::string& stream)
{
    const std::string path = dir + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const char chunkSelector = 7;
    std::fwrite(&chunkSelector, 1, 1, f);
    std::fwrite(stream.data(), 1, stream.size(), f);
    // Whether the file was written is decided by fclose returning 0.
    return std::fclose(f) == 0;
}

Variant namesArray()
{
    // Lower bound 1, so the three names go in at indices 1, 2 and 3.
    SafeArray a = SafeArray::vector(VT_BSTR, 3, 1);
    (void)a.putElement(1, Variant("MW10"));
    (void)a.putElement(2, Variant("I0.0"));
    (void)a.putElement(3, Variant("DB1.DBW4"));
    return Variant(std::move(a));
}

Variant mixedArray()
{
    // Bounds are given as (lower, count). So the inner I2 matrix spans 0..1 by -1..0, which puts a
    // negative bound and a nested array into the same seed as a byte, a float and an error value.
    SafeArray inner = SafeArray::matrix(VT_I2, {0, 2}, {-1, 2});
    SafeArray a = SafeArray::vector(VT_VARIANT, 4);
    (void)a.putElement(0, Variant(std::uint8_t(2)));
    (void)a.putElement(1, Variant(1.5f));
    (void)a.putElement(2, Variant(std::move(inner)));
    (void)a.putElement(3, Variant::error(DISP_E_PARAMNOTFOUND));
    return Variant(std::move(a));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::string s;
    bool ok = true;

    (void)Messages::encode(Hello{kVersion, "token", "@Orvik"}, s);
    ok &= writeSeed(dir, "hello", s);

    s.clear();
    Welcome w;
    w.engineName = "Orvik";
    (void)Messages::encode(w, s);
    (void)Messages::encode(Fault{E_ACCESSDENIED, "refused"}, s);
    ok &= writeSeed(dir, "welcome_fault", s);

    s.clear();
    Call c;
    c.id = 1;
    c.iface = Interface::Variables2;
    c.method = SlotAdviseItems;
    // AdviseItems takes 11 arguments. callbackArg = 3 marks index 3 as the callback, which is
    // carried as callbackId and callbackKinds, so that slot is left without a value.
    c.args.resize(11);
    c.args[0] = Variant::missing();
    c.args[1] = namesArray();
    c.args[8] = Variant(std::int32_t(0));
    c.callbackArg = 3;
    c.callbackId = 1;
    c.callbackKinds = SinkKindDataSink2;
    (void)Messages::encode(c, s);
    (void)Messages::encode(Ping{42}, s);
    ok &= writeSeed(dir, "call_ping", s);

    s.clear();
    (void)Messages::encode(Return{1, S_OK, {mixedArray(), Variant(), namesArray()}}, s);
    (void)Messages::encode(Push{1, SinkKind::DataSink, {mixedArray(), mixedArray(), namesArray()}}, s);
    ok &= writeSeed(dir, "return_push", s);
    // Every seed is attempted even after a failure. The exit code is 1 if any of them could not be
    // written.
    return ok ? 0 : 1;
}
