#pragma once

// What the link tests share: the two kinds by name, and a fixture that
// attaches one kind to a scripted engine with a recording owner.

#include "tests/varctl/link/RecordingOwner.h"
#include "tests/varctl/link/ScriptedEngine.h"

#include "varctl/link/ServVar2.h"
#include "varctl/link/Server.h"

#include "varctl/binding/ConnectionTable.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace varctl::link::test {

enum class Kind {
    Server,
    ServVar2
};

inline const char* NameOf(Kind kind) { return kind == Kind::Server ? "CServer" : "CServVar2"; }

inline EngineLinkPtr Make(Kind kind)
{
    return kind == Kind::Server ? CServer::Create() : CServVar2::Create();
}

inline binding::CConnectionTable Table(std::initializer_list<binding::CConnection> entries)
{
    binding::CConnectionTable t;
    for (const binding::CConnection& e : entries)
        EXPECT_EQ(t.Add(e), S_OK);
    return t;
}

template <typename Link, typename SinkInterface>
class LinkFixture : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(link->Attach(&owner, engine->unknown()), S_OK); }

    IDispatch* LinkDispatch() { return &dynamic_cast<Link&>(*link); }
    // The callback object; the link keeps it alive.
    SinkInterface* Sink() { return platform::com::queryInterface<SinkInterface>(LinkDispatch()).get(); }

    // Text (MW10, 100 ms, 0.5), Caption (left out), Left (MW12, 250 ms, 2.0).
    HRESULT SubscribeThree(IDispatch* control = nullptr)
    {
        const binding::CConnectionTable table =
            Table({{"Text", "MW10", 100, 0.5f}, {"Caption", "MW11", 50, 1.0f}, {"Left", "MW12", 250, 2.0f}});
        return link->Subscribe(control, table, {1, 0, 3}, serverHandles);
    }

    platform::com::ComPtr<ScriptedEngine> engine = platform::com::makeObject<ScriptedEngine>();
    RecordingOwner owner;
    EngineLinkPtr link = Link::Create();
    std::vector<std::int32_t> serverHandles;
};

} // namespace varctl::link::test
