#pragma once

// A window connected to a server played by the test.

#include "tests/client/FormFixture.h"
#include "tests/client/ScriptedPeer.h"

#include <QSignalSpy>
#include <QTest>

struct Linked {
    explicit Linked(FormFixture::Access access = FormFixture::Access::None)
        : f(access)
    {}

    bool connect()
    {
        if (!peer.listen())
            return false;
        f.form->setServerPort(peer.port());
        f.prompts->answers << QStringLiteral("127.0.0.1");
        f.trigger("connetti");
        return QTest::qWaitFor([this] { return peer.hasClient() && f.indicator() == rgb(0, 192, 0); }, 5000);
    }

    // Sends the chunks as separate arrivals, as far as the network allows, and
    // waits until the window has taken every byte.
    bool deliver(const QList<QByteArray>& chunks)
    {
        QSignalSpy arrivals(f.socket(), &Winsock::DataArrival);
        qint64 total = 0;
        for (const QByteArray& chunk : chunks) {
            peer.send(chunk);
            total += chunk.size();
            const qint64 sent = total;
            if (!QTest::qWaitFor([&] { return taken(arrivals) >= sent; }, 5000))
                return false;
        }
        return true;
    }

    static qint64 taken(const QSignalSpy& arrivals)
    {
        qint64 sum = 0;
        for (const QList<QVariant>& args : arrivals)
            sum += args.at(0).toLongLong();
        return sum;
    }

    FormFixture f;
    ScriptedPeer peer;
};
