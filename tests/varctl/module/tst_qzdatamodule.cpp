// libvarctl.so as hosts use it: regsvr registers it, the data control is
// created by ProgID and by class identifier, the library refuses to unload
// while a control lives, the control's AboutBox shows the module's box, and
// regsvr /u takes back exactly what registering wrote.
#include "tests/varctl/module/PrivateRegistry.h"

#include "varctl/control/ControlIds.h"

#include "platform/com/Activation.h"
#include "platform/com/Dispatch.h"

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>

using platform::com::ComPtr;
using platform::com::Guid;
using platform::registry::Hive;
using varctl::control::kClsidQzData;
using varctl::control::kLibidQzData;
using namespace varctl::module::test;

namespace {

// The ProgID that registration writes and that createInstance and clsidFromProgId resolve. After
// unregistering it must no longer resolve.
const char* kProgId = "Vexmor.QzJvData.1";

// The directory holding both the built library and the regsvr tool: VARCTL_BIN_DIR when it is set,
// otherwise the working directory.
std::string binDir()
{
    const char* d = std::getenv("VARCTL_BIN_DIR");
    return d ? d : ".";
}

// The library as activation loads it: by its absolute, resolved path.
std::string libraryPath()
{
    char resolved[PATH_MAX];
    const std::string lib = binDir() + "/libvarctl.so";
    // When realpath fails, the unresolved path is returned instead. The expected registry paths in
    // the tests are built from this same string.
    return realpath(lib.c_str(), resolved) ? std::string(resolved) : lib;
}

// exitCode stays -1 unless the tool ended with a normal exit. output holds its standard output and
// standard error merged together.
struct ToolResult {
    int exitCode = -1;
    QString output;
};

ToolResult regsvr(const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QString::fromStdString(binDir() + "/regsvr"), args);
    // Waits at most 30 seconds for the tool to finish.
    p.waitForFinished(30000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromLocal8Bit(p.readAll())};
}

// Both pass the resolved library path, and the tests expect the registered paths to equal
// libraryPath().
ToolResult registerLibrary() { return regsvr({"/s", QString::fromStdString(libraryPath())}); }
ToolResult unregisterLibrary() { return regsvr({"/u", "/s", QString::fromStdString(libraryPath())}); }

// DllCanUnloadNow of the loaded library; E_UNEXPECTED when it is not loaded.
HRESULT canUnloadNow()
{
    // RTLD_NOLOAD returns a handle only for a library that is already loaded and never loads it,
    // so this check cannot itself keep the library in memory. dlclose drops only the reference
    // this dlopen added.
    void* handle = dlopen(libraryPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return E_UNEXPECTED;
    auto fn = reinterpret_cast<DllCanUnloadNowFn>(dlsym(handle, "DllCanUnloadNow"));
    const HRESULT h = fn ? fn() : E_UNEXPECTED;
    dlclose(handle);
    return h;
}

} // namespace

// init gives every test function a fresh private registry seeded with foreign entries, and cleanup
// drops it afterwards, so no registration carries over between tests.
class TestQzDataModule : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        m_registry = std::make_unique<PrivateRegistry>();
        QVERIFY(m_registry->isReady());
        // Something of someone else's that registering must not touch.
        QVERIFY(SetString(Hive::LocalMachine, "Software\\Classes\\Other.Class.1\\CLSID", "",
                          "{3A4F5E6D-7C8B-49AA-B9C8-D7E6F5041324}"));
        // The class and type-library folders hold other entries too, as on
        // any registered machine; they stay.
        QVERIFY(SetString(Hive::LocalMachine,
                          "Software\\Classes\\CLSID\\{3A4F5E6D-7C8B-49AA-B9C8-D7E6F5041324}\\InprocServer32",
                          "", "/usr/lib/other.so"));
        QVERIFY(SetString(Hive::LocalMachine,
                          "Software\\Classes\\TypeLib\\{5B6C7D8E-9FA0-41B2-83C4-D5E6F7081920}\\1.0", "",
                          "Other library"));
        // The snapshot is taken after the foreign entries are written. A later equal snapshot
        // therefore shows that registration kept them and that unregistering removed only its own
        // keys.
        m_before = Snapshot(Hive::LocalMachine);
    }
    void cleanup() { m_registry.reset(); }

    void registersTheControlAndItsTypeLibrary()
    {
        const ToolResult r = registerLibrary();
        QVERIFY2(r.exitCode == 0, qPrintable(r.output));

        const std::string lib = libraryPath();
        // HELPDIR is expected to be the library's directory, meaning everything before the last
        // slash.
        const std::string dir = lib.substr(0, lib.rfind('/'));
        const std::string clsidKey = "Software\\Classes\\CLSID\\" + kClsidQzData.toString();
        const std::string typeLibKey = "Software\\Classes\\TypeLib\\" + kLibidQzData.toString() + "\\2.0";
        // Expected default and named values; an empty name stands for the key's default value.
        const struct {
            std::string key;
            std::string name;
            std::string value;
        } rows[] = {
            {clsidKey, "", "Vexmor QzData Control"},
            {clsidKey + "\\ProgID", "", kProgId},
            {clsidKey + "\\InprocServer32", "", lib},
            {clsidKey + "\\InprocServer32", "ThreadingModel", "Apartment"},
            {clsidKey + "\\MiscStatus\\1", "", std::to_string(0x20491)},
            {clsidKey + "\\ToolboxBitmap32", "", lib + ", 1"},
            {clsidKey + "\\TypeLib", "", kLibidQzData.toString()},
            {clsidKey + "\\Version", "", "2.0"},
            {"Software\\Classes\\Vexmor.QzJvData.1\\CLSID", "", kClsidQzData.toString()},
            {typeLibKey, "", "QZDATALib"},
            {typeLibKey + "\\0\\linux", "", lib},
            {typeLibKey + "\\HELPDIR", "", dir},
            {typeLibKey, "HelpFile", "QZJVPCHB.HLP"},
        };
        for (const auto& row : rows)
            QCOMPARE(StringAt(Hive::LocalMachine, row.key, row.name), row.value);
        // Control must exist as a key, and Insertable must not be written at all.
        QVERIFY(KeyExists(Hive::LocalMachine, clsidKey + "\\Control"));
        QVERIFY(!KeyExists(Hive::LocalMachine, clsidKey + "\\Insertable"));

        // Registering twice changes nothing.
        const auto once = Snapshot(Hive::LocalMachine);
        // Registering again over a complete registration must leave every key and value as it was.
        QCOMPARE(registerLibrary().exitCode, 0);
        QCOMPARE(Snapshot(Hive::LocalMachine), once);
    }

    void createsTheControlByProgIdAndByClass()
    {
        QCOMPARE(registerLibrary().exitCode, 0);
        ComPtr<IDispatch> byProgId;
        // Both activation routes must succeed and return two separate objects. Reading
        // ControlEngine through IDispatch on each shows that both reached the same class.
        QCOMPARE(platform::com::createInstance(kProgId, byProgId), S_OK);
        ComPtr<IDispatch> byClass;
        QCOMPARE(platform::com::createInstance(kClsidQzData, byClass), S_OK);
        QVERIFY(byProgId.get() != byClass.get());
        for (IDispatch* control : {byProgId.get(), byClass.get()}) {
            platform::com::Variant engine;
            QCOMPARE(platform::com::getProperty(control, "ControlEngine", engine), S_OK);
            QCOMPARE(engine.bstr(), std::string("Orvik"));
        }
        // Only classes of the library are served.
        void* factory = nullptr;
        // Calls the library's exported DllGetClassObject directly, bypassing the registry. It
        // passes a GUID that is not one of the library's classes: the type library id.
        auto getClassObject = [&](const Guid& clsid) {
            void* handle = dlopen(libraryPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
            auto fn =
                handle ? reinterpret_cast<DllGetClassObjectFn>(dlsym(handle, "DllGetClassObject")) : nullptr;
            const HRESULT h = fn ? fn(&clsid, &IClassFactory::iid, &factory) : E_UNEXPECTED;
            if (handle)
                dlclose(handle);
            return h;
        };
        // Such a request must fail with CLASS_E_CLASSNOTAVAILABLE and leave the out pointer null.
        QCOMPARE(getClassObject(kLibidQzData), CLASS_E_CLASSNOTAVAILABLE);
        QVERIFY(!factory);
    }

    void staysLoadedWhileAControlOrALockLives()
    {
        QCOMPARE(registerLibrary().exitCode, 0);
        ComPtr<IDispatch> control;
        QCOMPARE(platform::com::createInstance(kClsidQzData, control), S_OK);
        // A live control must keep the library loaded, so the answer is S_FALSE.
        QCOMPARE(canUnloadNow(), S_FALSE);

        ComPtr<IClassFactory> factory;
        // The order matters. The factory is taken while the control still lives, then the control
        // goes, the lock is taken and the factory goes. That leaves the lock as the only thing
        // holding the library.
        QCOMPARE(platform::com::getClassObject(kClsidQzData, IClassFactory::iid, factory.putVoid()), S_OK);
        control = nullptr;
        QCOMPARE(factory->LockServer(true), S_OK);
        factory = nullptr;
        QCOMPARE(canUnloadNow(), S_FALSE); // the lock alone keeps it
        // A new factory is needed only to release the lock. The second, unbalanced unlock must
        // still return S_OK and must not stop the library from unloading afterwards.
        QCOMPARE(platform::com::getClassObject(kClsidQzData, IClassFactory::iid, factory.putVoid()), S_OK);
        QCOMPARE(factory->LockServer(false), S_OK);
        QCOMPARE(factory->LockServer(false), S_OK); // one too many changes nothing
        factory = nullptr;
        // With no control, factory or lock left the library may go. (The
        // module counts a control through a class derived from it: a final
        // control class keeps the library loaded for good.)
        QVERIFY2(canUnloadNow() == S_OK, "a control made earlier still counts");
    }

    void aboutBoxShowsTheModulesBoxModally()
    {
        // The version text the box is expected to show as one of its labels.
        QVERIFY(SetString(Hive::LocalMachine, "SOFTWARE\\VEXMOR\\PLENDO\\KESTO", "Version", "2.0 R&D"));
        QCOMPARE(registerLibrary().exitCode, 0);
        ComPtr<IDispatch> control;
        QCOMPARE(platform::com::createInstance(kProgId, control), S_OK);

        QString title;
        QStringList texts;
        // A zero timer fires inside the modal loop the box runs, because callMethod does not
        // return while the box is open. The timer records the title and label texts, then clicks
        // every button to end the box.
        QTimer::singleShot(0, [&] {
            QWidget* box = QApplication::activeModalWidget();
            if (!box)
                return;
            title = box->windowTitle();
            for (QLabel* label : box->findChildren<QLabel*>())
                texts << label->text();
            for (QPushButton* button : box->findChildren<QPushButton*>())
                button->click();
            // If no button closed the box, it is closed directly so that callMethod can return.
            if (QApplication::activeModalWidget() == box)
                box->close(); // never leave the test waiting
        });
        // Returns only after the box has closed, so title and texts are filled by then. An empty
        // title means no modal box appeared.
        QCOMPARE(platform::com::callMethod(control.get(), DISPID_ABOUTBOX, {}), S_OK);
        QCOMPARE(title, QStringLiteral("Info"));
        QVERIFY2(texts.contains(QStringLiteral("Dunmar Computing : Vexmor QzData Control")),
                 qPrintable(texts.join('|')));
        QVERIFY2(texts.contains(QStringLiteral("2.0 R&D")), qPrintable(texts.join('|')));
    }

    void unregisteringRemovesTheClassAndNothingElse()
    {
        QCOMPARE(registerLibrary().exitCode, 0);
        const ToolResult r = unregisterLibrary();
        QVERIFY2(r.exitCode == 0, qPrintable(r.output));
        Guid clsid;
        // After unregistering, the ProgID no longer resolves and the class reports as not
        // registered.
        QCOMPARE(platform::com::clsidFromProgId(kProgId, clsid), CO_E_CLASSSTRING);
        ComPtr<IUnknown> object;
        QCOMPARE(platform::com::createInstance(kClsidQzData, object), REGDB_E_CLASSNOTREG);
        const auto after = Snapshot(Hive::LocalMachine);
        // The whole machine hive must equal the snapshot from init, foreign entries included. On
        // failure the differing lines are printed.
        QVERIFY2(after == m_before, qPrintable(SnapshotDifference(m_before, after)));
    }

    void aReadOnlyRegistryGivesTheSelfRegistrationError()
    {
        const std::string hive = PrivateRegistry::hiveFile(Hive::LocalMachine);
        // Only the owner may read the hive file, so every registry write fails.
        std::filesystem::permissions(hive, std::filesystem::perms::owner_read);
        const ToolResult r = registerLibrary();
        // The tool must exit with 1 and print the error code it received.
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.output.contains("0x80040200"), qPrintable(r.output));
        ComPtr<IUnknown> object;
        // Nothing that activation could use may remain, and the hive must still match the snapshot
        // from init.
        QCOMPARE(platform::com::createInstance(kProgId, object), CO_E_CLASSSTRING);
        QCOMPARE(Snapshot(Hive::LocalMachine), m_before);
    }

private:
    // Created in init and destroyed in cleanup, so each test function has its own registry.
    std::unique_ptr<PrivateRegistry> m_registry;
    std::vector<std::string> m_before;
};

// QTEST_MAIN builds a QApplication, which the about box's widgets need.
QTEST_MAIN(TestQzDataModule)
#include "tst_qzdatamodule.moc"
