// Feeds arbitrary bytes to the frame assembler and every message decoder. A
// frame that decodes must encode back to the very same bytes; anything else
// must be refused with a status. Crashes, leaks and undefined behaviour are
// caught by the sanitizers.
#include "softplc/protocol/FrameAssembler.h"
#include "softplc/protocol/Messages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace softplc::protocol;

namespace {

template <typename M, typename... Extra>
void checkCanonical(std::uint8_t type, std::span<const char> body, Extra... extra)
{
    M m{};
    if (Messages::decode(body, m) != WireError::None)
        return;
    std::string again;
    if (Messages::encode(m, again, extra...) != WireError::None) {
        std::fprintf(stderr, "decoded frame of type 0x%02x does not encode again\n", type);
        std::abort();
    }
    if (again.size() != body.size() + 5 || static_cast<std::uint8_t>(again[4]) != type ||
        std::memcmp(again.data() + 5, body.data(), body.size()) != 0) {
        std::fprintf(stderr, "frame of type 0x%02x encodes to other bytes\n", type);
        std::abort();
    }
}

void decodeFrame(const FrameView& f)
{
    // Each body goes through every decoder, whatever its type says.
    checkCanonical<Hello>(0x01, f.body);
    checkCanonical<Call>(0x02, f.body);
    checkCanonical<Ping>(0x03, f.body);
    checkCanonical<Welcome>(0x81, f.body);
    checkCanonical<Return>(0x82, f.body);
    checkCanonical<Push>(0x84, f.body);
    checkCanonical<Fault>(0x85, f.body);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks how the stream is cut into reads.
    const std::size_t chunk = (data[0] % 32) + 1;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const std::size_t n = size - 1;
    FrameAssembler assembler(64 * 1024);
    for (std::size_t at = 0; at < n; at += chunk) {
        assembler.append(bytes + at, std::min(chunk, n - at));
        FrameView f;
        FrameAssembler::Status s;
        while ((s = assembler.next(f)) == FrameAssembler::Status::Frame)
            decodeFrame(f);
        if (s == FrameAssembler::Status::Broken)
            break;
    }
    return 0;
}
