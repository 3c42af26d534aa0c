/*
 * Builds one example form with four Qt widgets and a test control, and saves it once to a
 * temporary file that both tests then load into fresh forms. The first test checks what loading
 * restores. It also checks that the control paints at its place in design mode, and that saving
 * after a load, in either user mode, reproduces the file byte for byte. The second test edits the
 * control's caption through a property frame opened over the form. It checks that the change marks
 * the form modified, alters the saved bytes and survives a reload.
 */
#include "tests/platform/hosting/TestControl.h"

#include "platform/hosting/Form.h"
#include "platform/hosting/PropertyFrame.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The whole path of a form: built, saved to a file, loaded and shown, saved
// again to the same bytes, and a control edited through its property page.
class tst_ExampleForm : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void loadsShowsAndSavesTheSameBytes();
    void propertyPageEditsTheControlAndTheFormKeepsIt();

private:
    // Returns an empty array when the file cannot be opened, so a missing file compares unequal to
    // any non-empty saved form.
    static QByteArray read(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The ComPtr from queryInterface is a temporary released at the end of the return, so the raw
    // pointer is only usable while the form still holds the object.
    static TestControl* control(const platform::hosting::Form& form, const QString& name)
    {
        return static_cast<TestControl*>(form.object(name).queryInterface<ITestControl>().get());
    }

    std::unique_ptr<TestClasses> m_classes;
    // The directory and the file at m_path outlive initTestCase, so each later test loads the form
    // saved there.
    QTemporaryDir m_dir;
    QString m_path;
};

void tst_ExampleForm::initTestCase()
{
    // Created before any control is added and held for the whole run, as every test here adds or
    // loads CLSID_TestControl.
    m_classes = std::make_unique<TestClasses>();
    QVERIFY(m_dir.isValid());
    m_path = m_dir.filePath("example.form");

    platform::hosting::Form form;
    form.resize(320, 200);
    auto* label = new QLabel("Level");
    label->setGeometry(10, 10, 60, 20);
    auto* text = new QLineEdit("tank");
    text->setGeometry(80, 10, 120, 24);
    auto* level = new QSpinBox;
    level->setRange(0, 255);
    level->setValue(128);
    level->setGeometry(80, 40, 80, 24);
    auto* automatic = new QCheckBox("Automatic");
    automatic->setChecked(true);
    automatic->setGeometry(80, 70, 120, 24);
    // The order of these calls is the order names() must report after loading, as the first test
    // checks.
    QCOMPARE(form.addWidget(label, "Label1"), S_OK);
    QCOMPARE(form.addWidget(text, "Text1"), S_OK);
    QCOMPARE(form.addWidget(level, "Level1"), S_OK);
    QCOMPARE(form.addWidget(automatic, "Check1"), S_OK);
    QCOMPARE(form.addControl(CLSID_TestControl, "Data1"), S_OK);
    // Data1 is only moved, never resized, so the 24 by 26 size checked after loading is the size
    // the control comes with.
    form.widget("Data1")->move(250, 10);
    QCOMPARE(form.saveFile(m_path), S_OK);
}

void tst_ExampleForm::loadsShowsAndSavesTheSameBytes()
{
    platform::hosting::Form form;
    // Design mode is set before loading so the control, hidden at run time, is visible and can
    // paint.
    form.setUserMode(platform::hosting::UserMode::Design);
    form.resize(320, 200);
    QCOMPARE(form.loadFile(m_path), S_OK);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    QCOMPARE(form.names(), (QStringList{"Label1", "Text1", "Level1", "Check1", "Data1"}));
    QCOMPARE(qobject_cast<QLabel*>(form.widget("Label1"))->text(), "Level");
    QCOMPARE(qobject_cast<QSpinBox*>(form.widget("Level1"))->maximum(), 255);
    QCOMPARE(qobject_cast<QSpinBox*>(form.widget("Level1"))->value(), 128);
    QVERIFY(qobject_cast<QCheckBox*>(form.widget("Check1"))->isChecked());
    QVERIFY(form.widget("Data1")->isVisible());
    QCOMPARE(form.widget("Data1")->size(), QSize(24, 26));

    // The control draws its design-time picture into its place on the form.
    const QImage shot = form.grab().toImage();
    // Data1 was moved to (250, 10), so this samples the pixel one step inside its top-left corner,
    // within the control's picture rather than on the form behind it.
    QCOMPARE(shot.pixelColor(form.widget("Data1")->geometry().topLeft() + QPoint(1, 1)), QColor(Qt::white));

    const QString again = m_dir.filePath("again.form");
    QCOMPARE(form.saveFile(again), S_OK);
    // Byte equality shows that loading then saving changes nothing, not just that the same names
    // come back.
    QCOMPARE(read(again), read(m_path));

    // At run time the control is not shown; the form still saves the same.
    form.setUserMode(platform::hosting::UserMode::Run);
    // Switching to Run hides the control, yet the next save still matches, so visibility is not
    // part of what the file stores.
    QVERIFY(!form.widget("Data1")->isVisible());
    QCOMPARE(form.saveFile(again), S_OK);
    QCOMPARE(read(again), read(m_path));
}

void tst_ExampleForm::propertyPageEditsTheControlAndTheFormKeepsIt()
{
    platform::hosting::Form form;
    form.setUserMode(platform::hosting::UserMode::Design);
    QCOMPARE(form.loadFile(m_path), S_OK);
    form.show();

    std::vector<platform::com::ComPtr<IUnknown>> objects{form.object("Data1")};
    // With one object in the list, commonPages gives that object's own pages; the form is the
    // frame's parent.
    platform::hosting::PropertyFrame frame(objects, platform::hosting::PropertyFrame::commonPages(objects),
                                           platform::hosting::defaultObjectFactory(), &form);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    // Apply stays disabled until a page reports a change, which the typing below makes.
    QVERIFY(!frame.applyButton()->isEnabled());
    auto* caption = frame.tabs()->widget(0)->findChild<QLineEdit*>("caption");
    // Selecting all first makes the typed text replace the old caption rather than be added to it.
    caption->selectAll();
    QTest::keyClicks(caption, "Tank level");
    QVERIFY(frame.applyButton()->isEnabled());
    // OK applies the pending change and accepts the dialog, so the control's caption can be
    // checked right after.
    QTest::mouseClick(frame.okButton(), Qt::LeftButton);
    QCOMPARE(frame.result(), int(QDialog::Accepted));
    QCOMPARE(control(form, "Data1")->caption, "Tank level");
    QVERIFY(form.isModified());

    const QString edited = m_dir.filePath("edited.form");
    QCOMPARE(form.saveFile(edited), S_OK);
    // The saved bytes must differ from the file written in initTestCase, which shows the caption
    // is stored.
    QVERIFY(read(edited) != read(m_path));
    platform::hosting::Form reloaded;
    // The reloaded form is never shown; loading alone restores the control's state.
    QCOMPARE(reloaded.loadFile(edited), S_OK);
    QCOMPARE(control(reloaded, "Data1")->caption, "Tank level");
}

QTEST_MAIN(tst_ExampleForm)
#include "tst_exampleform.moc"
