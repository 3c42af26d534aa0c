/*
 * Drives a PropertyFrame, the dialog that builds one tab per property-page class for a set of
 * objects. initTestCase creates the test classes once, init makes two fresh TestControl objects
 * per test, and cleanup drops them, so edits never carry over between tests. The tests type into
 * page fields or set them directly, then use Apply, OK, Cancel or apply(). They read the controls'
 * fields back to see what was written, and check the Apply button's enabled state and the frame's
 * visibility.
 */
#include "tests/platform/hosting/TestControl.h"

#include "platform/hosting/ObjectDispatch.h"
#include "platform/hosting/PropertyFrame.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include <memory>

class tst_PropertyFrame : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { m_classes = std::make_unique<TestClasses>(); }
    void init();
    void cleanup() { m_objects.clear(); }

    void pagesAreCreatedByClassAndFilled();
    void applyIsEnabledOnlyAfterAChange();
    void closing_data();
    void closing();
    void applyWritesEveryObject();
    void failedApplyKeepsTheFrameOpen();
    void commonPagesOfTheObjects();
    void unknownPageClassIsLeftOut();

private:
    // Casts the ITestControl pointer to the concrete TestControl so a test can read its caption
    // and count fields directly.
    TestControl* control(int i)
    {
        return static_cast<TestControl*>(m_objects[i].queryInterface<ITestControl>().get());
    }
    // Finds the line edit named "caption" on the first tab.
    static QLineEdit* captionField(platform::hosting::PropertyFrame& frame)
    {
        return frame.tabs()->widget(0)->findChild<QLineEdit*>("caption");
    }

    std::unique_ptr<TestClasses> m_classes;
    std::vector<platform::com::ComPtr<IUnknown>> m_objects;
};

void tst_PropertyFrame::init()
{
    // Two controls are created, so tests that pass all of m_objects exercise a multi-object frame.
    for (int i = 0; i < 2; ++i) {
        auto c = platform::com::makeObject<TestControl>();
        m_objects.emplace_back(c->unknown());
    }
}

void tst_PropertyFrame::pagesAreCreatedByClassAndFilled()
{
    platform::hosting::PropertyFrame frame({m_objects[0]}, {CLSID_TestPage});
    QCOMPARE(frame.status(), S_OK);
    QCOMPARE(frame.pageCount(), 1);
    QCOMPARE(frame.tabs()->tabText(0), "General");
    QCOMPARE(captionField(frame)->text(), "Alpha");
    QCOMPARE(frame.tabs()->widget(0)->findChild<QSpinBox*>("count")->value(), 100);
}

void tst_PropertyFrame::applyIsEnabledOnlyAfterAChange()
{
    platform::hosting::PropertyFrame frame({m_objects[0]}, {CLSID_TestPage});
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    // Filling the fields from the control on open does not count as an edit.
    QVERIFY(!frame.applyButton()->isEnabled()); // filling the fields is no change

    QTest::keyClicks(captionField(frame), "Z");
    QVERIFY(frame.applyButton()->isEnabled());
    QCOMPARE(control(0)->caption, "Alpha"); // nothing reaches the control before Apply

    QTest::mouseClick(frame.applyButton(), Qt::LeftButton);
    QCOMPARE(control(0)->caption, "AlphaZ");
    // The typed caption is written and the control marked modified. Apply then disables itself
    // again and, unlike OK, keeps the frame open.
    QCOMPARE(control(0)->count, 100); // an untouched field is not written
    QVERIFY(control(0)->isModified());
    QVERIFY(!frame.applyButton()->isEnabled());
    QVERIFY(frame.isVisible());
}

// OK writes the typed "Z" and accepts the dialog. Cancel drops it and rejects. Both hide the
// frame.
void tst_PropertyFrame::closing_data()
{
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("result");
    QTest::newRow("OK applies") << true << "AlphaZ" << int(QDialog::Accepted);
    QTest::newRow("Cancel drops") << false << "Alpha" << int(QDialog::Rejected);
}

void tst_PropertyFrame::closing()
{
    QFETCH(bool, ok);
    QFETCH(QString, caption);
    QFETCH(int, result);
    platform::hosting::PropertyFrame frame({m_objects[0]}, {CLSID_TestPage});
    frame.show();
    QTest::keyClicks(captionField(frame), "Z");
    QTest::mouseClick(ok ? frame.okButton() : frame.cancelButton(), Qt::LeftButton);
    QCOMPARE(frame.result(), result);
    QVERIFY(!frame.isVisible());
    QCOMPARE(QString::fromStdString(control(0)->caption), caption);
}

// Setting the spin box directly counts as a change, and one apply() writes the new count to both
// controls.
void tst_PropertyFrame::applyWritesEveryObject()
{
    platform::hosting::PropertyFrame frame(m_objects, {CLSID_TestPage});
    frame.tabs()->widget(0)->findChild<QSpinBox*>("count")->setValue(250);
    QVERIFY(frame.applyButton()->isEnabled());
    QCOMPARE(frame.apply(), S_OK);
    QCOMPARE(control(0)->count, 250);
    QCOMPARE(control(1)->count, 250);
}

// The third object is an ObjectDispatch over a line edit, which has no Caption. OK therefore does
// not close the frame, the page stays dirty, Apply stays enabled, and a retried apply() reports
// DISP_E_UNKNOWNNAME.
void tst_PropertyFrame::failedApplyKeepsTheFrameOpen()
{
    // A line edit has no Caption: writing it fails.
    QLineEdit edit;
    m_objects.emplace_back(platform::com::makeObject<platform::hosting::ObjectDispatch>(&edit)->unknown());
    platform::hosting::PropertyFrame frame(m_objects, {CLSID_TestPage});
    frame.show();
    QTest::keyClicks(captionField(frame), "Z");
    QTest::mouseClick(frame.okButton(), Qt::LeftButton);
    QVERIFY(frame.isVisible());
    QVERIFY(frame.applyButton()->isEnabled());
    QCOMPARE(frame.page(0)->IsPageDirty(), S_OK);
    QCOMPARE(frame.apply(), DISP_E_UNKNOWNNAME);
}

// Only pages offered by every object count. The two controls share CLSID_TestPage, adding the
// line-edit adapter leaves none in common, and an empty object list yields none.
void tst_PropertyFrame::commonPagesOfTheObjects()
{
    QCOMPARE(platform::hosting::PropertyFrame::commonPages(m_objects), std::vector{CLSID_TestPage});
    QLineEdit edit;
    m_objects.emplace_back(platform::com::makeObject<platform::hosting::ObjectDispatch>(&edit)->unknown());
    QVERIFY(platform::hosting::PropertyFrame::commonPages(m_objects).empty());
    QVERIFY(platform::hosting::PropertyFrame::commonPages({}).empty());
}

// Of the three class ids, only CLSID_TestPage becomes a tab. The frame still reports
// REGDB_E_CLASSNOTREG through status().
void tst_PropertyFrame::unknownPageClassIsLeftOut()
{
    const platform::com::Guid unknown = platform::com::makeGuid("{00000000-1111-2222-3333-444444444444}");
    platform::hosting::PropertyFrame frame({m_objects[0]}, {unknown, CLSID_TestPage, CLSID_TestControl});
    QCOMPARE(frame.status(), REGDB_E_CLASSNOTREG);
    QCOMPARE(frame.pageCount(), 1);
    QCOMPARE(frame.tabs()->count(), 1);
}

QTEST_MAIN(tst_PropertyFrame)
#include "tst_propertyframe.moc"
