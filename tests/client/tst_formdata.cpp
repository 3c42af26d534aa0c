// QzData1 on the main window: made by class from the data control library
// that regsvr registered, loaded from the window's stored state, and what the
// window does when the class is not registered or its library is gone.

#include "tests/client/FormFixture.h"

#include "client/FormData.h"

#include "platform/com/Activation.h"
#include "platform/hosting/Form.h"
#include "platform/hosting/FormFile.h"

#include <QProcess>
#include <QTest>

namespace {

QString binDir() { return qEnvironmentVariable("VARCTL_BIN_DIR"); }

enum class Library {
    NotRegistered,
    Missing,
    Registered
};

// A class registered under the data control's ProgID whose library is gone.
const platform::com::Guid GoneClass = platform::com::makeGuid("{0C4F3E2A-6B1D-4A59-8E7C-2D9B1F3A5C64}");

// The class registry of this test's own registry, as the row asks; the rows
// run in turn on the same registry.
bool prepare(Library library)
{
    (void)platform::com::unregisterClass(GoneClass, platform::com::Scope::CurrentUser);
    QStringList args{QStringLiteral("/s"), binDir() + QStringLiteral("/libvarctl.so")};
    if (library != Library::Registered)
        args.prepend(QStringLiteral("/u"));
    QProcess regsvr;
    regsvr.start(binDir() + QStringLiteral("/regsvr"), args);
    if (!regsvr.waitForFinished(30000) || regsvr.exitStatus() != QProcess::NormalExit)
        return false;
    // Taking away what is not there may fail; registering may not.
    if (library == Library::Registered)
        return regsvr.exitCode() == 0;
    if (library == Library::NotRegistered)
        return true;
    platform::com::ClassRegistration r;
    r.clsid = GoneClass;
    r.progId = std::string(FormData::ProgId);
    r.description = "data control whose library was removed";
    r.libraryPath = "/nonexistent/libvarctl.so";
    return SUCCEEDED(platform::com::registerClass(r, platform::com::Scope::CurrentUser));
}

std::vector<std::uint8_t> storedState(platform::hosting::Form& host, QString& name)
{
    std::vector<std::uint8_t> file;
    if (FAILED(host.save(file)))
        return {};
    std::vector<std::uint8_t> state;
    (void)platform::hosting::FormFile::read(file, [&](const platform::hosting::FormRecord& r) {
        name = r.name;
        state = r.data;
        return S_OK;
    });
    return state;
}

} // namespace

Q_DECLARE_METATYPE(Library)

class TstFormData : public QObject {
    Q_OBJECT
private slots:
    void formFileHoldsTheStoredState();
    void windowMakesQzData1_data();
    void windowMakesQzData1();
};

void TstFormData::formFileHoldsTheStoredState()
{
    const platform::com::Guid clsid = platform::com::makeGuid("{11111111-2222-3333-4444-555555555555}");
    std::vector<platform::hosting::FormRecord> records;
    QCOMPARE(platform::hosting::FormFile::read(FormData::bytes(clsid),
                                               [&](const platform::hosting::FormRecord& r) {
                                                   records.push_back(r);
                                                   return S_OK;
                                               }),
             S_OK);
    QCOMPARE(records.size(), size_t(1));
    const platform::hosting::FormRecord& r = records.front();
    QVERIFY(r.kind == platform::hosting::FormRecord::Kind::Control);
    QCOMPARE(r.name, QStringLiteral("QzData1"));
    QVERIFY(r.clsid == clsid);
    QCOMPARE(r.data.size(), size_t(41));
    QVERIFY(std::equal(r.data.begin(), r.data.end(), FormData::QzData1State.begin()));
    // 635 x 688 HIMETRIC at 96 dots per inch.
    QCOMPARE(r.width, 24);
    QCOMPARE(r.height, 26);
}

void TstFormData::windowMakesQzData1_data()
{
    QTest::addColumn<Library>("library");
    QTest::addColumn<QString>("message");
    QTest::newRow("class not registered")
        << Library::NotRegistered
        << "Impossibile creare il controllo dati QzData1: la classe Vexmor.QzJvData.1 non è registrata "
           "(codice 0x800401F3).\nLe variabili di orvik non verranno lette né scritte.";
    QTest::newRow("library missing")
        << Library::Missing
        << "Impossibile creare il controllo dati QzData1: la sua libreria non si può caricare (codice "
           "0x800401F8).\nLe variabili di orvik non verranno lette né scritte.";
    QTest::newRow("registered") << Library::Registered << QString();
}

void TstFormData::windowMakesQzData1()
{
    QFETCH(Library, library);
    QFETCH(QString, message);
    QVERIFY(prepare(library));

    FormFixture f(FormFixture::Access::ByClass);
    // Said once the window runs, not from its constructor.
    QVERIFY(f.prompts->messages.empty());
    QTest::qWait(300);
    const std::vector<ScriptedPrompts::Box> said = f.prompts->messages;
    if (message.isEmpty()) {
        QVERIFY(said.empty());
    } else {
        QCOMPARE(said.size(), size_t(1));
        QCOMPARE(said[0].text, message);
        QCOMPARE(said[0].title, QStringLiteral("Errore:"));
    }
    QCOMPARE(f.form->QzData1().isAvailable(), message.isEmpty());

    auto* host = f.form->findChild<platform::hosting::Form*>();
    QVERIFY(host);
    QVERIFY(host->userMode() == platform::hosting::UserMode::Run);
    if (library != Library::Registered) {
        QCOMPARE(host->count(), 0);
        // On as with a control that is not connected: QB0 counts as 0.
        f.trigger("completamente_automatico");
        f.form->Command_apri_Click();
        f.form->Timer_automatico_Timer();
        QCOMPARE(f.form->stato().comando, QStringLiteral("00S999"));
        QVERIFY(f.form->stato().valore_qb0.isEmpty());
        QCOMPARE(f.prompts->messages.size(), size_t(1));
        return;
    }

    // The control holds the window's stored state and gives it back as it is.
    QCOMPARE(host->names(), QStringList{QStringLiteral("QzData1")});
    auto qz = host->dispatch(QStringLiteral("QzData1"));
    platform::com::Variant engine, autoConnect, errorBoxes, timeout, rate;
    QCOMPARE(platform::com::getProperty(qz.get(), "ControlEngine", engine), S_OK);
    QCOMPARE(platform::com::getProperty(qz.get(), "AutoConnect", autoConnect), S_OK);
    QCOMPARE(platform::com::getProperty(qz.get(), "ShowErrorBoxes", errorBoxes), S_OK);
    QCOMPARE(platform::com::getProperty(qz.get(), "AutoConnectTimeout", timeout), S_OK);
    QCOMPARE(platform::com::getProperty(qz.get(), "DefaultUpdateRate", rate), S_OK);
    QCOMPARE(engine, platform::com::Variant("Orvik"));
    QCOMPARE(autoConnect, platform::com::Variant(true));
    QCOMPARE(errorBoxes, platform::com::Variant(true));
    QCOMPARE(timeout, platform::com::Variant(std::int32_t(100)));
    QCOMPARE(rate, platform::com::Variant(std::int32_t(100)));
    QString name;
    const std::vector<std::uint8_t> state = storedState(*host, name);
    QCOMPARE(name, QStringLiteral("QzData1"));
    QVERIFY(
        std::equal(state.begin(), state.end(), FormData::QzData1State.begin(), FormData::QzData1State.end()));
}

QTEST_MAIN(TstFormData)
#include "tst_formdata.moc"

using namespace client;
